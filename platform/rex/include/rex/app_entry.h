// The SDK's entry function for a windowed title and the command line it keeps.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace rex {

class ReXApp;
namespace ui {
class WindowedAppContext;
}

using AppCreator = std::unique_ptr<ReXApp> (*)(ui::WindowedAppContext& context);

// Command line into the registry, early logging, the UI context, the
// application through `creator`, its start-up and the message loop. Returns
// the process's exit code.
int RunApp(int argc, char** argv, AppCreator creator);

// The "--name=value" arguments of this run. Applying them again after a
// configuration file was loaded makes the command line win over the files.
const std::vector<std::string>& CommandLineSettings();
void SetCommandLineSettings(std::vector<std::string> args);
void ReapplyCommandLine();

}  // namespace rex
