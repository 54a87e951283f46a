// A Kubernetes log tab's pipeline against the fake API server, next to the real kubectl.
//
// Run 1: one pod whose container has written 500,000 lines and has ended. Veltra's stream and
// processor (get_k8s_log_stream, with the default searches of a new tab) are timed until every
// line is a row; `kubectl logs -f --timestamps` of the same container, read through a pipe, is timed in
// the same run. Run 2: 20 containers of 25,000 lines each in one tab: every line must arrive and
// the rows must end in time order.
//
//   bench_kube_stream [LINES]        (default 500000; run 2 has the same total)

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_kube.hpp"
#include "pipeline/config.hpp"
#include "pipeline/kube_svc.hpp"

using namespace veltra;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr int kRuns = 3;
constexpr int kContainers = 20;

// Tells the waiting thread after every processed batch.
struct Batches {
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t count = 0;
    std::function<void()> callback() {
        return [this] {
            {
                std::lock_guard lk(mu);
                ++count;
            }
            cv.notify_all();
        };
    }
};

std::vector<SavedSearch> new_tab_searches() {
    std::vector<SavedSearch> out;
    for (auto& s : default_saved_searches())
        if (s.default_) out.push_back(std::move(s));
    return out;
}

// Seconds from the tab's opening until `lines` rows exist; the rows stay in `keep`.
double time_tab(KubeSvc& svc, const LoadPodsData& request, std::size_t lines,
                std::optional<LogStreamData>& keep) {
    Batches batches;
    const auto t0 = Clock::now();
    keep.emplace(svc.get_k8s_log_stream(batches.callback(), request, new_tab_searches()));
    std::unique_lock lk(batches.mu);
    const bool all =
        batches.cv.wait_for(lk, std::chrono::minutes(5), [&] { return keep->data->read()->size() >= lines; });
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!all) std::fprintf(stderr, "only %zu of %zu rows arrived\n", keep->data->read()->size(), lines);
    return s;
}

// Runs argv with the given HOME, its standard output read through a pipe as a reader of it would
// take it (a program may skip work whose output goes to /dev/null); seconds until it exits, or -1.
double time_command(const std::vector<std::string>& argv, const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view kv(*e);
        if (!kv.starts_with("HOME=") && !kv.starts_with("KUBECONFIG=")) env.emplace_back(kv);
    }
    env.push_back("HOME=" + home.string());
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return -1;
    }
    char buf[65536];
    while (::read(out[0], buf, sizeof buf) > 0) {
    }
    ::close(out[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? s : -1;
}

std::string find_kubectl() {
    for (const char* p : {"/usr/bin/kubectl", "/usr/local/bin/kubectl"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t lines = argc > 1 ? std::stoul(argv[1]) : 500000;
    const std::size_t per_container = lines / kContainers;

    // Lines 1 ms apart end at the server's start: ask for far more than that span.
    std::string scenario = fmt::format(R"(
namespaces: [default]
pods:
  - name: big
    phase: Succeeded
    containers:
      - {{name: app, prewritten: {}}}
  - name: fleet
    phase: Succeeded
    containers:
)",
                                       lines);
    for (int i = 0; i < kContainers; ++i)
        scenario += fmt::format(
            "      - {{name: c{0}, prewritten: {{count: {1}, interval_ms: {2}, text: \"level=info "
            "container=c{0} "
            "seq={{n}} msg=\\\"request served\\\" path=/api/items/{{r}}\"}}}}\n",
            i, per_container, 1.0 + 0.037 * i);
    auto started = fake_kube::FakeKube::start_yaml(scenario);
    if (!started) {
        std::fprintf(stderr, "fake API server: %s\n", started.error().full().c_str());
        return 1;
    }
    auto& kube = **started;
    const fs::path home = fs::temp_directory_path() / fmt::format("veltra-bench-kube-{}", ::getpid());
    fs::create_directories(home);
    const fs::path kubeconfig = home / "kubeconfig";
    if (!kube.write_kubeconfig(kubeconfig)) return 1;
    ::setenv("KUBECONFIG", kubeconfig.c_str(), 1);
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"}) ::unsetenv(v);
    const std::int64_t since = 24 * 3600;

    KubeSvc svc;
    const PodData big{std::nullopt, "big", "default", true, {"app"}, PodState::Succeeded};
    const LoadPodsData request{{big}, since, fake_kube::Contexts::cert, false};

    double veltra_best = 1e30;
    for (int r = 0; r < kRuns; ++r) {
        std::optional<LogStreamData> tab;
        veltra_best = std::min(veltra_best, time_tab(svc, request, lines, tab));
    }

    double kubectl_best = -1;
    if (const std::string kubectl = find_kubectl(); !kubectl.empty()) {
        const std::vector<std::string> base = {kubectl, "--kubeconfig", kubeconfig.string(), "--context",
                                               fake_kube::Contexts::cert};
        auto with = [&](std::vector<std::string> more) {
            auto a = base;
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };
        // Discovery is cached under HOME first, so the runs time the log alone, as Veltra's do.
        time_command(with({"get", "pods"}), home);
        const auto logs =
            with({"logs", "-f", "--timestamps", fmt::format("--since={}s", since), "big", "-c", "app"});
        for (int r = 0; r < kRuns; ++r) {
            const double s = time_command(logs, home);
            if (s > 0 && (kubectl_best < 0 || s < kubectl_best)) kubectl_best = s;
        }
    }

    const double v = static_cast<double>(lines) / veltra_best;
    std::printf("lines: %zu\n", lines);
    std::printf("veltra_lines_per_s: %.0f\n", v);
    if (kubectl_best > 0) {
        const double k = static_cast<double>(lines) / kubectl_best;
        std::printf("kubectl_lines_per_s: %.0f\n", k);
        std::printf("ratio: %.2f\n", v / k);
    } else {
        std::printf("kubectl_lines_per_s: n/a\nratio: n/a\n");
    }

    // Run 2: many containers into one tab.
    PodData fleet{std::nullopt, "fleet", "default", true, {}, PodState::Succeeded};
    for (int i = 0; i < kContainers; ++i) fleet.containers.push_back(fmt::format("c{}", i));
    const std::size_t fleet_lines = per_container * kContainers;
    std::optional<LogStreamData> tab;
    const double fleet_s =
        time_tab(svc, LoadPodsData{{fleet}, since, fake_kube::Contexts::cert, false}, fleet_lines, tab);
    std::map<std::string, std::size_t> per;
    bool ordered = true;
    std::int64_t last = INT64_MIN;
    std::size_t rows = 0;
    {
        auto list = tab->data->read();
        rows = list->size();
        for (const auto& row : *list) {
            const std::int64_t t = row->timestamp().value_or(INT64_MIN);
            ordered = ordered && t >= last;
            last = t;
            const RowString held = row->line();  // a view of it alone dangles once its block is packed
            const std::string_view text = held;
            auto at = text.find("container=");
            if (at != std::string_view::npos)
                ++per[std::string(text.substr(at + 10, text.find(' ', at) - at - 10))];
        }
    }
    bool every = rows == fleet_lines && per.size() == static_cast<std::size_t>(kContainers);
    for (const auto& [name, n] : per) every = every && n == per_container;
    std::printf("fleet_containers: %d\n", kContainers);
    std::printf("fleet_lines: %zu\n", rows);
    std::printf("fleet_lines_per_s: %.0f\n", static_cast<double>(rows) / fleet_s);
    std::printf("fleet_every_line: %s\n", every ? "yes" : "no");
    std::printf("fleet_in_time_order: %s\n", ordered ? "yes" : "no");
    tab.reset();

    std::error_code ec;
    fs::remove_all(home, ec);
    return every && ordered ? 0 : 1;
}
