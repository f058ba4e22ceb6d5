/*
 * Takes the program from its arguments to its exit code. RunApp applies the command line, starts
 * logging, brings up the UI context and the application, runs the message loop and shuts the
 * application down. The arguments that begin with "--" are kept behind a mutex, so that
 * ReapplyCommandLine can set them again over values changed since.
 */
#include "rex/app_entry.h"

#include <mutex>

#include "rex/cvar.h"
#include "rex/logging.h"
#include "rex/rex_app.h"
#include "rex/ui/windowed_app_context.h"

namespace rex {
namespace {
std::mutex g_args_mutex;
std::vector<std::string>& Args() {
  static auto* args = new std::vector<std::string>();
  return *args;
}
}  // namespace

const std::vector<std::string>& CommandLineSettings() { return Args(); }

void SetCommandLineSettings(std::vector<std::string> args) {
  std::lock_guard lock(g_args_mutex);
  Args() = std::move(args);
}

void ReapplyCommandLine() {
  std::vector<std::string> args;
  {
    // Copied out so that the lock is not held while the settings are applied.
    std::lock_guard lock(g_args_mutex);
    args = Args();
  }
  cvar::ParseCommandLine(args);
}

int RunApp(int argc, char** argv, AppCreator creator) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  cvar::CommandLine parsed = cvar::ParseCommandLine(args);
  std::vector<std::string> settings;
  for (const auto& a : args)
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) settings.push_back(a);
  SetCommandLineSettings(std::move(settings));

  InitEarlyLogging();
  for (const auto& a : parsed.unknown) CORE_LOG_WARN("Unknown setting on the command line: {}", a);
  for (const auto& a : parsed.refused) CORE_LOG_WARN("Value refused on the command line: {}", a);

  ui::WindowedAppContext context;
  if (!context.Initialize()) {
    CORE_LOG_ERROR("The UI context could not start");
    return 1;
  }
  std::unique_ptr<ReXApp> app = creator(context);
  if (!app) return 1;
  int exit_code = 1;
  if (app->StartUp()) exit_code = context.RunMainMessageLoop();
  // Work still queued may use the application, so it runs before the application goes.
  context.ExecutePendingFunctionsFromUIThread();
  app->ShutDown();
  app.reset();
  FlushLogs();
  return exit_code;
}

}  // namespace rex
