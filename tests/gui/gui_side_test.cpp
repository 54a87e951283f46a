// The side panel as a person uses it, with the real program under Xvfb against the fake API server
// over TLS: the stored context is chosen and its namespaces listed, a ticked namespace lists its
// pods, "Select all pods" under a filter, "Load logs" and "Load previous logs" open tabs, a user who
// may not list namespaces, and a kubeconfig that breaks after the start.
//
// Layout of the 1600 x 800 window (the screen is the window): the side panel is 400 wide, the
// Context pane fills its upper half and the Pods pane its lower half. Fixed widgets are clicked at
// fixed places; list rows and texts are found on the screenshot, and texts are told apart by their
// width in the program's own fonts.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "gui/gui_app_util.hpp"
#include "support/imgui_headless.hpp"
#include "views/style.hpp"

namespace veltra::test {
namespace {

using fake_kube::Contexts;
using fake_kube::FakeKube;

// Fixed widgets.
constexpr int kContextBoxY = 31;    // the drop-down's row; its text starts at x 9
constexpr int kPodsToolbarY = 424;  // Refresh, "Load logs", since slider, previous logs
constexpr int kLoadLogsX = 60;
constexpr int kPreviousLogsX = 292;
constexpr int kPodFilterY = 452;  // select-all checkbox, "Filter pods"
constexpr int kSelectAllX = 12;
constexpr int kPodFilterX = 200;
constexpr int kCheckboxX = 12;  // namespace checkboxes
constexpr int kTabBarY = 31;
// Searched areas.
constexpr int kNamespaceTop = 72, kNamespaceBottom = 390;  // labels from x 24
constexpr int kPodTop = 486, kPodBottom = 790;             // pod names from x 28
constexpr int kContentX = 490, kRowsTop = 106;             // the log table's Content column

constexpr const char* kCartApi = "cart-api-5b7c9d7f4-qm8zt";

// Widths of texts as the program lays them out, from its own fonts in a headless context.
class TextWidths {
  public:
    TextWidths() {
        ImGui::SetCurrentContext(gui_.context());
        apply_theme(*gui_.context(), VeltraTheme::Light);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
        gui_.frame([] {});
    }
    float of(const std::string& text, std::optional<TextStyle> style = std::nullopt) {
        float width = 0.0f;
        gui_.frame([&] {
            ImFont* font = ImGui::GetFont();
            if (const Style* st = style_of(*ImGui::GetCurrentContext()); st && style) {
                if (auto it = st->text_styles.find(*style); it != st->text_styles.end())
                    font = font_for(it->second);
            }
            ImGui::PushFont(font);
            width = ImGui::CalcTextSize(text.c_str()).x;
            ImGui::PopFont();
        });
        return width;
    }

  private:
    HeadlessImGui gui_;
};

// Ink of a text is a little narrower than its advance: the side bearings of its first and last glyph.
bool width_matches(const Span& ink_span, float advance) {
    return ink_span.size() <= advance + 1.0f && ink_span.size() >= advance - 5.0f;
}

class GuiSide : public GuiApp {
  protected:
    static void SetUpTestSuite() {
        GuiApp::SetUpTestSuite();
        auto started =
            FakeKube::start_file(fs::path(VELTRA_SOURCE_DIR) / "tools/fake-kube/scenarios/side_panel.yaml");
        ASSERT_TRUE(started) << started.error().full();
        kube_ = std::move(*started);
    }
    static void TearDownTestSuite() {
        kube_.reset();
        GuiApp::TearDownTestSuite();
    }
    void SetUp() override {
        GuiApp::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(kube_);
        kube_->clear_requests();
    }

    // The program with the fake server's kubeconfig (or `kubeconfig`) and `context` stored as the
    // last one chosen.
    std::optional<App> start_side(const Home& home, std::optional<std::string> context,
                                  std::optional<fs::path> kubeconfig = std::nullopt) {
        if (!kubeconfig) {
            kubeconfig = home.dir.path() / "kubeconfig";
            EXPECT_TRUE(kube_->write_kubeconfig(*kubeconfig));
        }
        if (context) {
            AppConfig config = AppConfig::fresh();
            config.context = context;
            shell::KeyValueStore store;
            store.set_string("config", write_config(config));
            write_file(home.store(), store.to_json());
        }
        return start(home, {}, nullptr, {{"KUBECONFIG", kubeconfig->string()}});
    }

    std::optional<Image> screen(const Home& home) const { return shot(home, "side"); }

    // Waits until `rows` finds `n` rows and returns them.
    template <class F>
    std::vector<Span> wait_rows(const Home& home, std::size_t n, F rows,
                                std::optional<Image>* last = nullptr) {
        std::vector<Span> found;
        eventually([&] {
            auto s = screen(home);
            if (!s) return false;
            found = rows(*s);
            if (last) *last = std::move(s);
            return found.size() == n;
        });
        return found;
    }
    static std::vector<Span> namespace_rows(const Image& s) {
        return spans(s, 24, kNamespaceTop, 200, kNamespaceBottom, kLightPanel, false, 2);
    }
    static std::vector<Span> pod_rows(const Image& s) {
        return spans(s, 28, kPodTop, 220, kPodBottom, kLightPanel, false, 2);
    }
    static std::vector<Span> log_rows(const Image& s) {
        return spans(s, kContentX, kRowsTop, 1590, 790, kLightPanel, false, 3);
    }
    // The right end of each row's text in the Content column.
    static std::vector<int> right_ends(const Image& s, const std::vector<Span>& rows) {
        std::vector<int> out;
        for (const Span& r : rows) {
            auto cols = spans(s, kContentX, r.begin, 1590, r.end, kLightPanel, true, 12);
            out.push_back(cols.empty() ? 0 : cols.back().end);
        }
        return out;
    }
    // The title of the active log tab: the first run of white on its blue, the close glyph apart.
    static std::optional<Span> active_tab_title(const Image& s) {
        const int top = kTabBarY - 8;  // above the text, inside the tab
        int begin = -1, end = -1;
        for (int px = 400; px < 1590 && end < 0; ++px) {
            const bool blue = near(s.at(px, top), kLightLink, 20);
            if (blue && begin < 0) begin = px;
            if (!blue && begin >= 0) end = px;
        }
        if (begin < 0 || end < 0) return std::nullopt;
        auto runs = spans(s, begin, kTabBarY - 7, end, kTabBarY + 8, kLightLink, true, 8);
        if (runs.size() < 2) return std::nullopt;  // the title and the close glyph
        return runs.front();
    }
    static bool strictly_increasing(const std::vector<int>& v) {
        for (std::size_t i = 1; i < v.size(); ++i)
            if (v[i] <= v[i - 1]) return false;
        return true;
    }
    // Whether the checkbox left of a pod row is ticked: its check mark is dark ink on the box.
    static bool pod_ticked(const Image& s, const Span& row) {
        return !spans(s, 4, row.begin, 16, row.end, kLightButton, true, 1).empty();
    }

    void type(const App& app, int px, int py, const std::string& text) const {
        click(px, py);
        run({"windowfocus", "--sync", app.window});
        run({"type", "--delay", "40", text});
        std::this_thread::sleep_for(150ms);
    }

    // The end state of a journey, kept where the harness keeps its screenshots.
    void keep(const Home& home, const std::string& name) const {
        const fs::path from = home.dir.path() / "end.png";
        ASSERT_TRUE(screenshot(x(), from));
        const fs::path to = journey_screenshot_dir() / ("gui_side_" + name + ".png");
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        std::cout << "[ screenshot ] " << to.string() << std::endl;
    }

    void quit(App& app) const {
        app.process.signal(SIGTERM);
        EXPECT_TRUE(exited_zero(app.process.wait(10s))) << app.process.output();
    }

    std::vector<fake_kube::RequestRecord> log_requests() const {
        std::vector<fake_kube::RequestRecord> out;
        for (auto& r : kube_->requests())
            if (r.path.ends_with("/log")) out.push_back(r);
        return out;
    }

    static inline std::unique_ptr<FakeKube> kube_;
    TextWidths widths_;
};

TEST_F(GuiSide, StoredContextNamespacesPodsSelectAllAndLiveLogsInTimeOrder) {
    Home home;
    auto app = start_side(home, std::string(Contexts::token));
    ASSERT_TRUE(app);

    // The stored context (not the kubeconfig's first) is chosen and its namespaces listed.
    std::optional<Image> s;
    auto ns = wait_rows(home, 3, namespace_rows, &s);
    ASSERT_EQ(ns.size(), 3u) << app->process.output();
    const auto box = spans(*s, 4, kContextBoxY - 7, 360, kContextBoxY + 8, kLightButton, true, 8);
    ASSERT_FALSE(box.empty());
    EXPECT_TRUE(width_matches(box.front(), widths_.of(Contexts::token))) << box.front().size();
    const char* labels[] = {"All", "default", "shop"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto label = spans(*s, 24, ns[i].begin, 200, ns[i].end, kLightPanel, true, 8);
        ASSERT_EQ(label.size(), 1u);
        EXPECT_TRUE(width_matches(label[0], widths_.of(labels[i]))) << labels[i] << " " << label[0].size();
    }
    auto reqs = kube_->requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].path, "/api/v1/namespaces");
    EXPECT_EQ(reqs[0].user, "token-user");

    // Ticking "shop" lists its three pods.
    click(kCheckboxX, ns[2].centre());
    auto pods = wait_rows(home, 3, pod_rows);
    ASSERT_EQ(pods.size(), 3u);
    EXPECT_TRUE(eventually([&] {
        return count(home.log_text(), "Loading pods for namespaces 'shop' in context 'fake-token'") == 1;
    }));

    // "Select all pods" under the filter "API" ticks the two pods whose names hold "api".
    type(*app, kPodFilterX, kPodFilterY, "API");
    pods = wait_rows(home, 2, pod_rows);
    ASSERT_EQ(pods.size(), 2u);
    click(kSelectAllX, kPodFilterY);
    ASSERT_TRUE(eventually([&] {
        s = screen(home);
        return s && pod_ticked(*s, pods[0]) && pod_ticked(*s, pods[1]);
    }));

    // "Load logs": one tab for those two pods, titled by their short names, whose rows come in time
    // order across the containers (each line is longer than the one before it).
    click(kLoadLogsX, kPodsToolbarY);
    std::vector<Span> rows = wait_rows(home, 6, log_rows, &s);
    ASSERT_EQ(rows.size(), 6u) << app->process.output();
    auto ends = right_ends(*s, rows);
    EXPECT_TRUE(strictly_increasing(ends)) << ::testing::PrintToString(ends);
    auto title = active_tab_title(*s);
    ASSERT_TRUE(title);
    EXPECT_TRUE(width_matches(*title, widths_.of("cart-api (qm8zt) / web-api (x2k4p)", TextStyle::Button)))
        << title->size();
    std::vector<std::string> streamed;
    for (const auto& r : log_requests()) streamed.push_back(r.path + "?" + r.query);
    std::sort(streamed.begin(), streamed.end());
    ASSERT_EQ(streamed.size(), 3u) << ::testing::PrintToString(streamed);
    EXPECT_TRUE(
        streamed[0].starts_with("/api/v1/namespaces/shop/pods/cart-api-5b7c9d7f4-qm8zt/log?container=api&"));
    EXPECT_TRUE(streamed[1].starts_with(
        "/api/v1/namespaces/shop/pods/cart-api-5b7c9d7f4-qm8zt/log?container=sidecar&"));
    EXPECT_TRUE(
        streamed[2].starts_with("/api/v1/namespaces/shop/pods/web-api-7d9f8b6c5-x2k4p/log?container=web&"));
    for (const auto& q : streamed) EXPECT_NE(q.find("follow=true"), std::string::npos) << q;
    // After the request no pod is ticked.
    EXPECT_FALSE(pod_ticked(*s, pods[0]) || pod_ticked(*s, pods[1]));

    // A line the container writes now arrives as the last row.
    ASSERT_TRUE(
        kube_->append_lines("shop", kCartApi, "api", std::vector<std::string>{"a7 " + std::string(45, '=')}));
    rows = wait_rows(home, 7, log_rows, &s);
    ASSERT_EQ(rows.size(), 7u);
    ends = right_ends(*s, rows);
    EXPECT_TRUE(strictly_increasing(ends)) << ::testing::PrintToString(ends);
    EXPECT_GT(ends.back(), ends[5]);

    keep(home, "live_logs");
    quit(*app);
}

TEST_F(GuiSide, PreviousLogsOfTheFilteredPodOpenInATabOfTheirOwn) {
    Home home;
    auto app = start_side(home, std::nullopt);  // no stored context: the first, fake-cert
    ASSERT_TRUE(app);
    auto ns = wait_rows(home, 3, namespace_rows);
    ASSERT_EQ(ns.size(), 3u) << app->process.output();
    click(kCheckboxX, ns[2].centre());
    ASSERT_EQ(wait_rows(home, 3, pod_rows).size(), 3u);
    type(*app, kPodFilterX, kPodFilterY, "cart");
    auto pods = wait_rows(home, 1, pod_rows);
    ASSERT_EQ(pods.size(), 1u);
    click(kSelectAllX, kPodFilterY);
    std::optional<Image> s;
    ASSERT_TRUE(eventually([&] {
        s = screen(home);
        return s && pod_ticked(*s, pods[0]);
    }));

    click(kPreviousLogsX, kPodsToolbarY);
    // The previous instance's three lines, and one more: the sidecar has no previous instance, and
    // the API server's refusal (a Status line of its own) is read as log text like any other body.
    auto rows = wait_rows(home, 4, log_rows, &s);
    ASSERT_EQ(rows.size(), 4u) << app->process.output();
    for (int i = 0; i < 10; ++i) sleep_briefly();
    s = screen(home);
    ASSERT_TRUE(s);
    EXPECT_EQ(log_rows(*s).size(), 4u);
    auto title = active_tab_title(*s);
    ASSERT_TRUE(title);
    EXPECT_TRUE(width_matches(*title, widths_.of("cart-api (qm8zt)", TextStyle::Button))) << title->size();
    auto reqs = log_requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
        EXPECT_EQ(r.user, "admin");
        EXPECT_NE(r.query.find("previous=true"), std::string::npos) << r.query;
    }

    keep(home, "previous_logs");
    quit(*app);
}

TEST_F(GuiSide, UserWhoMayNotListNamespacesSeesTheContextNamespaceOnly) {
    Home home;
    auto app = start_side(home, std::string(Contexts::forbidden_ns));
    ASSERT_TRUE(app);
    std::optional<Image> s;
    ASSERT_TRUE(eventually([&] { return count(home.log_text(), "Loading namespaces failed: ") == 1; }))
        << home.log_text();
    auto ns = wait_rows(home, 1, namespace_rows, &s);
    ASSERT_EQ(ns.size(), 1u);
    auto label = spans(*s, 24, ns[0].begin, 200, ns[0].end, kLightPanel, true, 8);
    ASSERT_EQ(label.size(), 1u);
    EXPECT_TRUE(width_matches(label[0], widths_.of("shop"))) << label[0].size();
    auto reqs = kube_->requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].user, "viewer");
    EXPECT_EQ(reqs[0].status, 403);

    // Its pods can be listed all the same.
    click(kCheckboxX, ns[0].centre());
    EXPECT_EQ(wait_rows(home, 3, pod_rows).size(), 3u);

    keep(home, "forbidden_namespaces");
    quit(*app);
}

TEST_F(GuiSide, KubeconfigThatIsAPipeIsRefusedWithAnErrorToast) {
    Home home;
    // A named pipe in place of the kubeconfig: nothing ever writes it. It is refused at once as no
    // regular file, so start-up never waits on it, and the person is told which file it was.
    const fs::path pipe = home.dir.path() / "kubeconfig";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto app = start(home, {}, nullptr, {{"KUBECONFIG", pipe.string()}});
    ASSERT_TRUE(app);

    // An error toast at the bottom right (its red bar) whose text begins with "Could not read the
    // kubeconfig" and wraps, the file's name after it. A descender of one line can touch the next
    // (the path is random), so the first word is read from the upper part of the first line only.
    // The toast is as wide as its text, so its bar is looked for first.
    std::optional<Image> s;
    int bar = -1, height = 0;
    std::vector<Span> words;
    EXPECT_TRUE(eventually([&] {
        s = screen(home);
        if (!s) return false;
        bar = -1;
        for (int x = 900; x < 1500 && bar < 0; ++x)
            if (count_near(*s, x, 600, x + 1, 795, Image::Pixel{233, 64, 64}) > 20) bar = x;
        if (bar < 0) return false;
        auto lines = spans(*s, bar + 8, 600, 1570, 786, kLightPanel, false, 2);
        if (lines.empty()) return false;
        height = lines.back().end - lines.front().begin;
        words = spans(*s, bar + 8, lines[0].begin, 1570, lines[0].begin + 8, kLightPanel, true, 2);
        return height >= 24 && words.size() >= 3 && width_matches(words[0], widths_.of("Could"));
    })) << "bar at "
        << bar << ", text " << height << " px high, " << words.size() << " words"
        << (words.empty() ? std::string() : ", the first " + std::to_string(words[0].size()) + " px wide");
    // No drop-down entry, namespace or listing.
    for (int i = 0; i < 10; ++i) sleep_briefly();
    s = screen(home);
    ASSERT_TRUE(s);
    EXPECT_TRUE(spans(*s, 4, kContextBoxY - 7, 360, kContextBoxY + 8, kLightButton, true, 8).empty());
    EXPECT_TRUE(namespace_rows(*s).empty());
    EXPECT_TRUE(kube_->requests().empty());

    keep(home, "broken_kubeconfig");
    quit(*app);
}

}  // namespace
}  // namespace veltra::test
