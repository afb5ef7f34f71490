// vxml version: the version of the library this command runs with.
#include <cstdio>

#include "Command.h"
#include "viewerxmlVersion.h"

namespace vxml {
namespace {

VXML_COMMAND("version", "print the library version",
             "usage: vxml version   (or vxml --version)\n\n"
             "Prints \"vxml VERSION\" with the version of the loaded libviewerxml.so.\n",
             [](const std::vector<std::string>& args) -> int {
                 if (!args.empty()) throw UsageError("takes no arguments");
                 std::printf("vxml %s\n", viewerxmlVersion());
                 return kExitOk;
             });

}  // namespace
}  // namespace vxml
