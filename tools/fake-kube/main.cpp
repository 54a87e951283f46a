// fake-kube --scenario FILE --kubeconfig OUT [--port N]
// Serves the scenario until SIGTERM or SIGINT. When ready it prints the port alone on the first line
// of standard output, so that scripts can read it.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "fake_kube.hpp"

namespace {

int usage() {
    std::fputs("usage: fake-kube --scenario FILE --kubeconfig OUT [--port N]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenario, kubeconfig;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--scenario") {
            scenario = argv[++i];
        } else if (a == "--kubeconfig") {
            kubeconfig = argv[++i];
        } else if (a == "--port") {
            try {
                port = std::stoi(argv[++i]);
            } catch (...) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    if (scenario.empty() || kubeconfig.empty()) return usage();

    // Blocked before any thread starts, so every thread inherits the mask and sigwait gets the signal.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto kube = veltra::fake_kube::FakeKube::start_file(scenario, {.port = port});
    if (!kube) {
        std::fprintf(stderr, "fake-kube: %s\n", kube.error().full().c_str());
        return 1;
    }
    if (auto w = (*kube)->write_kubeconfig(kubeconfig); !w) {
        std::fprintf(stderr, "fake-kube: %s\n", w.error().full().c_str());
        return 1;
    }
    std::printf("%d\n", (*kube)->port());
    std::fflush(stdout);
    std::fprintf(stderr, "fake-kube: serving %s on %s, kubeconfig %s\n", scenario.c_str(),
                 (*kube)->server_url().c_str(), kubeconfig.c_str());
    int sig = 0;
    sigwait(&set, &sig);
    (*kube)->stop();
    return 0;
}
