// The SDK's windowed application: a named program on the UI thread's context.
#pragma once
#include <string>

namespace rex::ui {

class WindowedAppContext;

class WindowedApp {
 public:
  WindowedApp(WindowedAppContext& context, std::string name, std::string positional_usage)
      : context_(context), name_(std::move(name)), positional_usage_(std::move(positional_usage)) {}
  virtual ~WindowedApp() = default;
  WindowedApp(const WindowedApp&) = delete;
  WindowedApp& operator=(const WindowedApp&) = delete;

  WindowedAppContext& app_context() const { return context_; }
  const std::string& name() const { return name_; }
  const std::string& positional_usage() const { return positional_usage_; }

  // The whole start-up; true runs the message loop.
  virtual bool StartUp() = 0;
  // After the loop.
  virtual void ShutDown() {}

 private:
  WindowedAppContext& context_;
  std::string name_;
  std::string positional_usage_;
};

}  // namespace rex::ui
