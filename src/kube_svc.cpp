#include "kube_svc.hpp"
