// The desktop's file-chooser portal (org.freedesktop.portal.FileChooser) over
// the session's D-Bus: the chooser a desktop offers when it has neither
// zenity nor kdialog (GNOME and KDE both answer it, sandboxes too). libdbus
// is loaded when a chooser first asks for it; without it, without a session
// bus or without a portal on it the chooser is unavailable. Blocking: called
// on a dialog's own thread.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "os/dialogs.h"

namespace os::portal {

enum class Outcome {
  kUnavailable,  // no libdbus, no session bus, or nobody answers the portal
  kChosen,
  kCancelled,
  kFailed,       // the portal answered and then failed
};

struct Answer {
  Outcome outcome = Outcome::kUnavailable;
  std::vector<std::string> paths;
};

struct Choice {
  std::string title;
  std::vector<DialogFilter> filters;
  std::string folder;  // where it opens; may be empty
  bool many = false;
  bool folders = false;  // choose folders, not files
};

// Asks the portal and waits for its answer; `stop` set ends the wait (the
// request is closed and the answer is a cancel).
Answer Choose(const Choice& choice, const std::atomic<bool>& stop);

// "file://" URIs of the answer as local paths ("%20" and the like decoded);
// other schemes are left out.
std::vector<std::string> PathsOfUris(const std::vector<std::string>& uris);

}  // namespace os::portal
