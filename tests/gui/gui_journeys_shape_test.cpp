// The window keeps its shape as a person uses it, with the real program under Xvfb: in a window
// narrowed to 900 pixels every search label of the toolbar can be seen and clicked, Log Details
// opens inside the window and Shift with the wheel scrolls its long line sideways; the line numbers
// of a file grown past 99,999 lines stay whole after the columns changed; a selected entry under
// the pointer stays readable in both themes, measured from the screen's pixels.
#include "gui/gui_journeys_util.hpp"

namespace veltra::test {
namespace {

// WCAG's relative luminance and contrast ratio of two screen colours.
double luminance(Image::Pixel p) {
    auto lin = [](int c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(p.r) + 0.7152 * lin(p.g) + 0.0722 * lin(p.b);
}
double contrast(Image::Pixel a, Image::Pixel b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class Shape : public GuiJourney {
  protected:
    // The colour most pixels of the rectangle have, and the one that stands out most from it: a
    // label's fill and its text.
    static std::pair<Image::Pixel, Image::Pixel> fill_and_ink(const Image& img, int x0, int y0, int x1,
                                                              int y1) {
        std::map<std::tuple<int, int, int>, int> seen;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Image::Pixel p = img.at(x, y);
                ++seen[{p.r, p.g, p.b}];
            }
        auto most = std::max_element(seen.begin(), seen.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        const Image::Pixel fill{std::get<0>(most->first), std::get<1>(most->first), std::get<2>(most->first)};
        Image::Pixel ink = fill;
        for (const auto& [c, n] : seen) {
            const Image::Pixel p{std::get<0>(c), std::get<1>(c), std::get<2>(c)};
            if (contrast(p, fill) > contrast(ink, fill)) ink = p;
        }
        return {fill, ink};
    }
    // The labels of the active searches, with the middle of their row: clusters of ink right of the
    // mode switches on the toolbar's row, and (with `wrapped`) from the left edge on the row under it.
    std::vector<std::pair<Span, int>> labels(const Image& img, const App& app, Image::Pixel bg,
                                             bool wrapped = false) const {
        std::vector<std::pair<Span, int>> out;
        const int first = app.g.y + FileTabLayout::kToolbarMiddle - 3;
        for (const Span& c :
             spans(img, app.g.x + 440, first - 6, app.g.x + app.g.width, first + 6, bg, true, 6))
            out.push_back({c, first});
        if (!wrapped) return out;
        const int second = first + 26;
        for (const Span& c :
             spans(img, app.g.x + 2, second - 5, app.g.x + app.g.width, second + 5, bg, true, 6))
            out.push_back({c, second});
        return out;
    }
    void add_search(const App& app, const std::string& text) const {
        click(app.g.x + 250, app.g.y + FileTabLayout::kToolbarMiddle);
        run({"type", "--delay", "12", text});
        key(app, "Return");
    }
    static std::string lines(int n, int long_row) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            std::string line =
                (i % 2 == 0 ? "[svc] ERROR request " : "[svc] INFO request ") + std::to_string(i);
            if (i == long_row) line += " " + std::string(3000, 'y') + " END";
            text += stamped(i, line);
        }
        return text;
    }
};

TEST_F(Shape, ANarrowWindowKeepsEveryLabelAndLogDetailsInView) {
    Home home;
    const fs::path file = home.file("service.log", lines(3000, 2990));
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    std::optional<Image> s = rows_shown(home, *app, 25);
    ASSERT_TRUE(s) << "the rows did not show";

    // 900 pixels wide, after the program has drawn at its full width.
    run({"windowsize", app->window, "900", "800"});
    ASSERT_TRUE(eventually([&] {
        app->g = window_geometry(x(), app->window).value_or(WindowGeometry{});
        return app->g.width == 900;
    }));
    for (const char* text :
         {"request 1", "request 22", "INFO request", "svc", "ERROR request 29", "request 2"})
        add_search(*app, text);

    // All seven labels (with the built-in "Errors") are on screen, inside the window.
    std::vector<std::pair<Span, int>> found;
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "narrow_labels");
        found = s ? labels(*s, *app, kLightPanel, true) : std::vector<std::pair<Span, int>>{};
        return found.size() == 7;
    })) << found.size()
        << " labels in view";
    ASSERT_FALSE(found.empty());
    for (const auto& [label, row] : found) EXPECT_LE(label.end, app->g.x + app->g.width - 4);

    // Log Details of the long row: inside the window, its text field ending before the edge.
    s = shot(home, "rows");
    ASSERT_TRUE(s);
    // The rows, under the toolbar's two rows and the header, in the narrow window.
    auto rows = spans(*s, app->g.x + FileTabLayout::kContentX + 10, app->g.y + 135,
                      app->g.x + app->g.width - 10, app->g.y + app->g.height - 4, kLightPanel, false, 2);
    ASSERT_GE(rows.size(), 12u);
    click(app->g.x + FileTabLayout::kContentX + 30, rows[rows.size() - 10].centre());
    const int field_y = app->g.y + 500;
    int field_left = -1, field_right = -1;
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "details");
        if (!s) return false;
        field_left = field_right = -1;
        for (int px = app->g.x; px < app->g.x + 1600; ++px) {
            if (!near(s->at(px, field_y), kLightButton, 2)) continue;
            if (field_left < 0) field_left = px;
            field_right = px;
        }
        return field_left >= 0 && field_right - field_left > 300;
    })) << "no Log Details";
    EXPECT_GE(field_left, app->g.x + 2);
    EXPECT_LT(field_right, app->g.x + app->g.width - 4) << "Log Details runs off the window";

    // Shift with the wheel over the text moves it sideways: the short lines leave the view, only
    // the long line still shows at the field's left.
    auto lines_at_left = [&](const Image& img) {
        return spans(img, field_left + 20, app->g.y + 240, field_left + 140, app->g.y + 600, kLightButton,
                     false, 2)
            .size();
    };
    ASSERT_GE(lines_at_left(*s), 8u);
    hover(app->g.x + 450, field_y);
    run({"keydown", "shift"});
    for (int i = 0; i < 25; ++i) run({"click", "5"});
    run({"keyup", "shift"});
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "details_sideways");
        return s && lines_at_left(*s) == 1;
    })) << "Shift and the wheel did not scroll Log Details sideways";

    // The last label can be clicked: it is selected, drawn on the selection's blue.
    const auto [last, last_row] = found.back();
    click(last.centre(), last_row);
    EXPECT_TRUE(eventually([&] {
        s = shot(home, "last_label_picked");
        return s && count_near(*s, last.begin, last_row - 6, last.end, last_row + 6, kLightLink) > 40;
    })) << "the last label could not be picked";

    end_journey(home, *app);
}

// Matches unticked and ticked again in the column menu, then the file grows past 99,999 lines: the
// Line column grows with its numbers, which stay whole and clear of the Matches column.
TEST_F(Shape, LineNumbersStayWholeAfterTheColumnsChanged) {
    Home home;
    std::string text;
    for (int i = 0; i < 99990; ++i) text += "row " + std::to_string(i) + "\n";
    const fs::path file = home.file("big.log", text);
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    const int gx = app->g.x, gy = app->g.y;
    std::optional<Image> s;
    // The header's titles ("Line", "Matches", "Content") and the last row's line number.
    auto headers = [&](const Image& img) {
        return spans(img, gx + 2, gy + 90, gx + 400, gy + 102, kLightPanel, true, 6);
    };
    auto last_number = [&](const Image& img) -> std::optional<Span> {
        auto rows = content_rows(img, *app);
        if (rows.empty()) return std::nullopt;
        auto cols = spans(img, gx + 2, rows.back().begin, gx + 200, rows.back().end, kLightPanel, true, 3);
        if (cols.empty()) return std::nullopt;
        return cols[0];
    };
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "loaded");
        return s && content_rows(*s, *app).size() >= 25 && last_number(*s) && headers(*s).size() == 3;
    })) << "the rows did not show";
    const int five_digits = last_number(*s)->size();  // 99990

    click(gx + 15, gy + FileTabLayout::kToolbarMiddle);  // "Select columns"
    std::vector<Span> entries;
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "column_menu");
        entries =
            s ? spans(*s, gx + 60, gy + 70, gx + 120, gy + 135, kLightPanel, false, 2) : std::vector<Span>{};
        return entries.size() == 3;
    })) << entries.size()
        << " entries in the column menu";
    click(gx + 50, entries[1].centre());                   // Matches off
    click(gx + 50, entries[1].centre());                   // and on again
    click(gx + 1400, gy + FileTabLayout::kToolbarMiddle);  // closes the menu
    hover(gx + 800, gy + 500);

    append(file, [] {
        std::string more;
        for (int i = 99990; i < 250000; ++i) more += "row " + std::to_string(i) + "\n";
        return more;
    }());
    std::optional<Span> number;
    std::vector<Span> titles;
    EXPECT_TRUE(eventually(
        [&] {
            s = shot(home, "grown");
            if (!s) return false;
            number = last_number(*s);
            titles = headers(*s);
            return number && titles.size() == 3 && number->size() > five_digits + 3;
        },
        20s))
        << "the rows' text or the last line number's sixth digit is not in view";
    ASSERT_TRUE(number);
    ASSERT_EQ(titles.size(), 3u);
    EXPECT_LT(number->end + 2, titles[1].begin) << "the line number runs into the Matches column";

    end_journey(home, *app);
}

TEST_F(Shape, ASelectedEntryUnderThePointerIsReadableInBothThemes) {
    Home home;
    const fs::path file = home.file("service.log", lines(200, -1));
    auto app = start(home, {file.string()});
    ASSERT_TRUE(app);
    std::optional<Image> s;
    std::vector<std::pair<Span, int>> found;
    ASSERT_TRUE(eventually([&] {
        s = shot(home, "loaded");
        found = s ? labels(*s, *app, kLightPanel) : std::vector<std::pair<Span, int>>{};
        return s && content_rows(*s, *app).size() >= 25 && found.size() == 1;
    })) << "the rows and the Errors search did not show";
    const auto [errors, row] = found[0];
    // The "Aa" switch of the literal search mode, selected from the start.
    const int aa_x = app->g.x + 410, aa_y = app->g.y + FileTabLayout::kToolbarMiddle - 1;

    click(errors.centre(), row);  // picked, and the pointer stays on it
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark) {
            switch_to_dark(home, *app);
            hover(errors.centre(), row);
        }
        s = shot(home, dark ? "dark_label_hovered" : "light_label_hovered");
        ASSERT_TRUE(s);
        // The label's text, right of its icon.
        auto [fill, ink] = fill_and_ink(*s, errors.begin + 12, row - 7, errors.end + 2, row + 7);
        EXPECT_TRUE(link_like(fill)) << "not on the selection fill: " << fill.r << "," << fill.g << ","
                                     << fill.b;
        EXPECT_GE(contrast(fill, ink), 4.5) << "label: " << ink.r << "," << ink.g << "," << ink.b << " on "
                                            << fill.r << "," << fill.g << "," << fill.b;

        hover(aa_x, aa_y);
        s = shot(home, dark ? "dark_aa_hovered" : "light_aa_hovered");
        ASSERT_TRUE(s);
        std::tie(fill, ink) = fill_and_ink(*s, aa_x - 8, aa_y - 7, aa_x + 8, aa_y + 7);
        EXPECT_GE(contrast(fill, ink), 4.5) << "\"Aa\": " << ink.r << "," << ink.g << "," << ink.b << " on "
                                            << fill.r << "," << fill.g << "," << fill.b;
    }

    end_journey(home, *app);
}

}  // namespace
}  // namespace veltra::test
