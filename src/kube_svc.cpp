#include "kube_svc.hpp"

namespace veltra {

class Runtime {};

KubeSvc::KubeSvc() : runtime_(std::make_unique<Runtime>()) {}
KubeSvc::~KubeSvc() = default;

}  // namespace veltra
