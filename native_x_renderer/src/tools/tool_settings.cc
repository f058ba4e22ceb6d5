// The three settings of the tool modes. They use the lifecycle of the
// application's own single-job options, so they are taken from the command
// line before start-up decides what to run.
#include <cstdlib>
#include <mutex>
#include <string>

#include "rex/cvar.h"
#include "tools/tool_modes.h"

namespace native_x_renderer {
namespace {

// A string setting's value; the registry's callbacks and the tool read it
// from different threads, hence the lock.
struct TextValue {
  std::mutex mutex;
  std::string text;
  std::string Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return text;
  }
  void Set(std::string_view value) {
    std::lock_guard<std::mutex> lock(mutex);
    text.assign(value);
  }
};

TextValue& PrepareValue() {
  static TextValue value;
  return value;
}
TextValue& MakeListValue() {
  static TextValue value;
  return value;
}
TextValue& InputsValue() {
  static TextValue value;
  return value;
}

void Register(const char* name, const char* description, TextValue& (*value)()) {
  value();  // made before the exit handler is registered, so it outlives it
  rex::cvar::FlagEntry entry;
  entry.name = name;
  entry.type = rex::cvar::kString;
  entry.category = "RizoreZAzazided";
  entry.description = description;
  entry.default_value = "";
  entry.lifecycle = 0;
  entry.parse = [value](std::string_view text) {
    value().Set(text);
    return true;
  };
  entry.format = [value] { return value().Get(); };
  entry.changed = [](std::string_view) {};
  rex::cvar::FlagRegistrar registrar(std::move(entry));
}

void UnregisterPrepare() { rex::cvar::UnregisterFlag("native_x_renderer_prepare_pipelines"); }
void UnregisterMakeList() { rex::cvar::UnregisterFlag("native_x_renderer_make_pipeline_list"); }
void UnregisterInputs() { rex::cvar::UnregisterFlag("native_x_renderer_pipeline_list_inputs"); }

const bool registered = [] {
  Register("native_x_renderer_prepare_pipelines",
           "Tool mode (D129): compile the pipeline list beside the executable and the stored pipelines for this GPU "
           "and driver, write the progress to this file, and quit without starting the game (the launcher's "
           "\"Compiling shaders\")",
           &PrepareValue);
  std::atexit(&UnregisterPrepare);
  Register("native_x_renderer_make_pipeline_list",
           "Tool mode (D129): write a pipeline list to this file from the stored pipelines named by "
           "native_x_renderer_pipeline_list_inputs, and quit without starting the game",
           &MakeListValue);
  std::atexit(&UnregisterMakeList);
  Register("native_x_renderer_pipeline_list_inputs",
           "The stored pipelines (<TITLEID>.pipelines files) a pipeline list is made from, separated by '|' (D129)",
           &InputsValue);
  std::atexit(&UnregisterInputs);
  return true;
}();

}  // namespace

std::string PreparePipelinesValue() { return PrepareValue().Get(); }
std::string MakePipelineListValue() { return MakeListValue().Get(); }
std::string PipelineListInputsValue() { return InputsValue().Get(); }

}  // namespace native_x_renderer
