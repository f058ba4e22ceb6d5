// The Controls page over real SDL game controllers: virtual joysticks that
// stand for a PS3 guitar, a drum kit and a gamepad, the launcher's log in a
// folder of the test's own, and the page shell on the headless Dear ImGui.
// Events go through the App's routing as the main loop hands them over.
#pragma once
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../pages/shell_fixture.h"
#include "fsv/file_write.h"
#include "fsv_test/test_work.h"
#include "launcher/controllers.h"
#include "launcher/log.h"
#include "launcher/pages/controls_page.h"

namespace launcher::testing {

struct VirtualPad {
  int type;
  uint16_t vendor, product;
  const char* name;
  int buttons, axes, hats;
  bool automatic_mapping;  // SDL maps it as a gamepad by itself
};

inline const VirtualPad kPs3Guitar{SDL_JOYSTICK_TYPE_GUITAR, 0x12BA, 0x0100, "Virtual PS3 guitar", 13, 6, 1, false};
inline const VirtualPad kDrumKit{SDL_JOYSTICK_TYPE_DRUM_KIT, 0x1BAD, 0x0003, "Virtual drum kit", 12, 2, 1, false};
inline const VirtualPad kGamepad{SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0x045E, 0x028E, "Virtual gamepad", 15, 6, 0, true};

class ControlsFixture {
 public:
  explicit ControlsFixture(const std::string& name) : shell(name), st(shell.app->controls) {
    dir_ = fsvtest::TestWork("controls_page_tests") / name;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_);
    CloseLogForTests();
    InitLog(dir_);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ok_ = SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) == 0;
    RegisterControlsPage(shell.shell, *shell.app, st);
    st.clock = [this] { return now_ns; };
  }
  ~ControlsFixture() {
    CloseControllers();
    for (SDL_Joystick* j : joysticks_) SDL_JoystickClose(j);
    SDL_Quit();
    CloseLogForTests();
  }
  bool ok() const { return ok_; }

  // Attaches a virtual joystick and returns its instance id.
  JoystickId Attach(const VirtualPad& p) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = static_cast<Uint16>(p.type);
    d.naxes = static_cast<Uint16>(p.axes);
    d.nbuttons = static_cast<Uint16>(p.buttons);
    d.nhats = static_cast<Uint16>(p.hats);
    d.vendor_id = p.vendor;
    d.product_id = p.product;
    d.name = p.name;
    if (p.automatic_mapping) {
      d.button_mask = (1u << p.buttons) - 1;
      d.axis_mask = (1u << p.axes) - 1;
    }
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    const JoystickId id = SDL_JoystickGetDeviceInstanceID(index);
    if (p.type == SDL_JOYSTICK_TYPE_DRUM_KIT) {
      // A drum kit as SDL's database knows one.
      char guid[33];
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof(guid));
      SDL_GameControllerAddMapping((std::string(guid) +
                                    ",Virtual drum kit,a:b1,b:b2,x:b0,y:b3,back:b8,start:b9,leftshoulder:b4,"
                                    "rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,")
                                       .c_str());
    }
    SDL_Joystick* j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    joysticks_.push_back(j);
    handles_.emplace_back(id, j);
    Route();
    return id;
  }
  void Detach(JoystickId id) {
    for (size_t i = 0; i < handles_.size(); ++i)
      if (handles_[i].first == id) {
        for (int k = 0; k < SDL_NumJoysticks(); ++k)
          if (SDL_JoystickGetDeviceInstanceID(k) == id) SDL_JoystickDetachVirtual(k);
        SDL_JoystickClose(handles_[i].second);
        joysticks_.erase(std::find(joysticks_.begin(), joysticks_.end(), handles_[i].second));
        handles_.erase(handles_.begin() + static_cast<long>(i));
        break;
      }
    Route();
  }
  SDL_Joystick* Joystick(JoystickId id) {
    for (auto& [jid, j] : handles_)
      if (jid == id) return j;
    return nullptr;
  }
  void Button(JoystickId id, int button, bool down) {
    SDL_JoystickSetVirtualButton(Joystick(id), button, down ? 1 : 0);
    Route();
  }
  void Axis(JoystickId id, int axis, int value) {
    SDL_JoystickSetVirtualAxis(Joystick(id), axis, static_cast<Sint16>(value));
    Route();
  }
  // Pumps SDL and hands every event to the launcher's routing, as the main
  // loop does (its device events first); returns the events that went on
  // to Dear ImGui.
  std::vector<SDL_Event> Route() {
    SDL_PumpEvents();
    std::vector<SDL_Event> unconsumed;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      OnControllerDeviceEvent(e);
      if (!RouteOne(e)) unconsumed.push_back(e);
    }
    return unconsumed;
  }
  bool RouteOne(const SDL_Event& e) { return shell.app->HandleEvent(e); }
  void Key(SDL_Scancode code, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    e.key.repeat = repeat ? 1 : 0;
    RouteOne(e);
  }
  void Frames(int n, int64_t step_ms = 16) {
    for (int i = 0; i < n; ++i) {
      now_ns += step_ms * 1'000'000;
      shell.Frame();
    }
  }
  // Puts the keyboard focus on a control and activates it.
  void Press(ImGuiID id) {
    ui::RequestFocus(id, true);
    Frames(3);
    ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 1.0f;
    Frames(1);
    ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 0.0f;
    Frames(2);
  }
  std::string Log() const {
    std::string text;
    fsv::ReadFileWhole(LogFilePath(), text);
    return text;
  }
  std::string OptionsFile() const {
    std::string text;
    fsv::ReadFileWhole(shell.app->options.path, text);
    return text;
  }

  ShellFixture shell;
  ControlsPageState& st;
  int64_t now_ns = 1'000'000'000;

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
  std::vector<SDL_Joystick*> joysticks_;
  std::vector<std::pair<JoystickId, SDL_Joystick*>> handles_;
};

}  // namespace launcher::testing
