// Windows keeps its registry in the system: there is no service to run a suite against.
#include "support/TestService.h"

namespace objstore::test {

bool serviceBackend() { return false; }

TestService::TestService(const std::string&, const std::string&, const std::string&)
    : error_("the registry service exists on POSIX only") {}

TestService::~TestService() = default;

}  // namespace objstore::test
