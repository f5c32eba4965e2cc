/*
 * Drives an installer plug-in without a user interface. Load opens the bundle, loads its code and
 * flattens the panes of its sections into one list; a position in that list, from -1 (before the
 * first pane) to the pane count (after the last), says where the user would be. Run feeds script
 * steps to Step, which moves through Move and Enter, pokes panes or checks expectations, while
 * each happening is printed as an event line. Calls coming back from the plug-in only record
 * alerts, an icon or a wish to quit, which later steps examine. Load must succeed before Run, and
 * Quit ends the session once.
 */
#include "Host.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "PluginInterface.h"
#include "platform/PropertyList.h"

namespace installer {
namespace {

const char* StyleName(AlertStyle style) {
  switch (style) {
    case AlertStyle::kCritical: return "critical";
    case AlertStyle::kInformational: return "informational";
    case AlertStyle::kWarning: break;
  }
  return "warning";
}

// Quotes text for the event lines so that spaces and control bytes show.
std::string Quote(const std::string& text) {
  // The loop variable is unsigned so that bytes from 0x80 up, such as UTF-8 text, are not taken
  // for control bytes and pass unchanged. A newline becomes \x0a, which keeps an event on one
  // line.
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void Event(const std::string& line) {
  printf("%s\n", line.c_str());
  // Flushed per line so that events keep their place among the output of commands started by
  // "run", even when stdout is a pipe.
  fflush(stdout);
}

// "CVSettingsPane" answers to "settings" too.
std::string ShortName(const std::string& className) {
  std::string name = className;
  // The length tests keep a name from being stripped to nothing: "CVSettingsPane" gives
  // "Settings", but "CVPane" gives "Pane", which is then too short to lose its ending.
  if (name.size() > 2 && name.compare(0, 2, "CV") == 0) name.erase(0, 2);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, "Pane") == 0) name.erase(name.size() - 4);
  return name;
}

}  // namespace

Host::~Host() { Quit(); }

bool Host::Load(const std::string& path, std::string* error) {
  // Resources are handed out by path: make them absolute.
  char* real = realpath(path.c_str(), nullptr);
  // When the path cannot be resolved, the given one is kept, so opening the bundle reports the
  // error.
  std::string bundlePath = real ? real : path;
  free(real);
  bundle_ = PluginBundle::Open(bundlePath, error);
  if (!bundle_) return false;
  auto executable = bundle_->bundle().ExecutablePath();
  if (!executable) return *error = bundlePath + ": no CFBundleExecutable", false;
  std::string descriptionPath = bundle_->bundle().ResourcePath("InstallerSections.plist");
  std::string why;
  platform::Plist description = platform::ReadPlistFile(descriptionPath, &why);
  plist_t order = platform::DictItem(description.get(), "SectionOrder");
  plist_t sections = platform::DictItem(description.get(), "Sections");
  if (!platform::IsArray(order) || !platform::IsDict(sections)) {
    return *error = descriptionPath + ": no SectionOrder and Sections (" + why + ")", false;
  }

  // RTLD_NOW makes an unresolved function fail here with a message instead of in the middle of a
  // script.
  module_ = dlopen(executable->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) return *error = std::string("cannot load the plug-in: ") + dlerror(), false;
  auto createSection = reinterpret_cast<BVInstallerCreateSectionFn>(dlsym(module_, BV_INSTALLER_CREATE_SECTION));
  auto createPane = reinterpret_cast<BVInstallerCreatePaneFn>(dlsym(module_, BV_INSTALLER_CREATE_PANE));
  if (!createSection || !createPane) return *error = "the plug-in lacks its entry points", false;

  // Panes of all sections go into panes_ in the order described, so moving past a section's last
  // pane enters the next section's first. ownedPanes_ holds the ownership; panes_ has plain
  // pointers beside the class names.
  for (uint32_t i = 0; i < plist_array_get_size(order); ++i) {
    auto className = platform::StringValue(plist_array_get_item(order, i));
    plist_t entry = className ? platform::DictItem(sections, className->c_str()) : nullptr;
    if (!entry) return *error = descriptionPath + ": section " + className.value_or("?") + " is not described", false;
    std::unique_ptr<InstallerSection> section(createSection(className->c_str()));
    if (!section) return *error = "the plug-in has no section class " + *className, false;
    section->Attach(this, &*bundle_, platform::DictString(entry, "Title").value_or(""));
    plist_t paneNames = platform::DictItem(entry, "Panes");
    for (uint32_t k = 0; platform::IsArray(paneNames) && k < plist_array_get_size(paneNames); ++k) {
      auto paneClass = platform::StringValue(plist_array_get_item(paneNames, k));
      InstallerPane* pane = paneClass ? createPane(paneClass->c_str(), section.get()) : nullptr;
      if (!pane) return *error = "the plug-in has no pane class " + paneClass.value_or("?"), false;
      ownedPanes_.emplace_back(pane);
      panes_.push_back({*paneClass, pane});
    }
    sections_.push_back(std::move(section));
  }
  Event("loaded " + bundle_->path() + " (" + std::to_string(sections_.size()) + " section(s), " +
        std::to_string(panes_.size()) + " pane(s))");

  // Runs only after every section and pane has been created and attached.
  for (auto& section : sections_) section->didLoadMainNib();
  for (auto& section : sections_) {
    Event("section title " + Quote(section->title()));
    if (terminateRequested_) break;
  }
  // A plug-in that asks to quit while loading still counts as loaded: no pane is entered, and the
  // script can check the outcome with expect-quit.
  if (terminateRequested_) {
    Quit();
  } else if (!panes_.empty()) {
    position_ = 0;
    Enter(kDirectionForward);
  }
  return true;
}

// Nobody is there to click, so the first button, the default, is answered at once. The alert is
// queued for expect-alert; one left in the queue makes Run fail.
int Host::RunModalAlert(const Alert& alert) {
  std::string buttons;
  for (const std::string& b : alert.buttons) buttons += (buttons.empty() ? "" : " ") + Quote(b);
  Event(std::string("alert ") + StyleName(alert.style) + " " + Quote(alert.messageText) + " " +
        Quote(alert.informativeText) + " buttons [" + buttons + "]" +
        (alert.iconPath.empty() ? "" : " icon " + Quote(alert.iconPath)));
  alerts_.push_back(alert);
  return 0;
}

// Only sets a flag, because the caller may be a method of a pane or section that Quit would
// destroy. Load and Run call Quit once the plug-in's code has returned.
void Host::Terminate() {
  Event("terminate requested");
  terminateRequested_ = true;
}

void Host::SetApplicationIcon(const std::string& path) {
  Event("application icon " + Quote(path));
  iconPath_ = path;
}

// Needs position_ to be a valid index into panes_. Title and button state are read after both
// hooks, so the event shows what they set.
void Host::Enter(InstallerDirection direction) {
  InstallerPane* pane = panes_[position_].pane;
  pane->willEnterPane(direction);
  pane->didEnterPane(direction);
  Event("pane " + panes_[position_].className + " " + Quote(pane->title()) +
        (pane->nextEnabled() ? " (continue enabled)" : " (continue disabled)"));
}

void Host::Quit() {
  if (quit_) return;
  // Set before the notification goes out, so a nested call returns at once.
  quit_ = true;
  Event("will terminate");
  // Observers are told while panes and sections still exist. Panes are then destroyed before the
  // sections they were created with.
  center_.Post(kApplicationWillTerminateNotification);
  panes_.clear();
  ownedPanes_.clear();
  sections_.clear();
  // The module stays mapped: the process ends soon, and code it started
  // (atexit handlers of its libraries) may still refer to it.
  position_ = -1;
}

std::string Host::PositionName() const {
  if (quit_) return "quit";
  // Tested first, since Quit leaves position_ at -1, which would otherwise read as "before".
  if (position_ < 0) return "before";
  if (position_ >= static_cast<int>(panes_.size())) return "after";
  return panes_[position_].className;
}

// Takes the full or short class name in any letter case, and the first match wins. With three
// panes, "before" is -1 and "after" is 3.
std::optional<int> Host::PaneIndex(const std::string& name) const {
  for (size_t i = 0; i < panes_.size(); ++i) {
    const std::string& c = panes_[i].className;
    if (strcasecmp(c.c_str(), name.c_str()) == 0 || strcasecmp(ShortName(c).c_str(), name.c_str()) == 0) {
      return static_cast<int>(i);
    }
  }
  if (name == "before") return -1;
  if (name == "after") return static_cast<int>(panes_.size());
  return std::nullopt;
}

// Moves one place. A pane that refuses to be left is no error: the result is true with *moved
// false, so "next" passes while "pane" fails.
bool Host::Move(InstallerDirection direction, bool* moved, std::string* error) {
  const int count = static_cast<int>(panes_.size());
  const bool forward = direction == kDirectionForward;
  *moved = false;
  if (forward ? position_ >= count : position_ < 0) {
    return *error = std::string("no pane ") + (forward ? "after" : "before") + " this one", false;
  }
  if (position_ >= 0 && position_ < count) {
    PaneEntry& entry = panes_[position_];
    // A disabled Continue blocks only the way forward; going back depends on shouldExitPane alone.
    if (forward && !entry.pane->nextEnabled()) return *error = "Continue is disabled", false;
    if (!entry.pane->shouldExitPane(direction)) {
      Event("stayed on " + entry.className);
      return true;
    }
    entry.pane->willExitPane(direction);
    entry.pane->didExitPane(direction);
  }
  position_ += forward ? 1 : -1;
  *moved = true;
  if (position_ >= 0 && position_ < count) {
    Enter(direction);
  } else {
    Event(std::string("left the plug-in's panes ") + (forward ? "forward" : "backward"));
  }
  return true;
}

bool Host::Step(const ScriptStep& step, std::string* error) {
  const std::string& c = step.command;
  const std::string arg = step.argument.value_or("");
  // After quitting, only expectations still run; they use the alerts, icon and bundle, which Quit
  // leaves in place.
  if (quit_ && c.compare(0, 7, "expect-") != 0) return *error = "the Installer has quit", false;

  if (c == "next" || c == "back") {
    bool moved;
    return Move(c == "next" ? kDirectionForward : kDirectionBackward, &moved, error);
  }
  if (c == "pane") {
    auto target = PaneIndex(arg);
    if (!target) return *error = "no pane " + arg, false;
    // Goes one pane at a time so that each pane on the way gets its hooks and may refuse. A
    // request to quit fails the step even if made on entering the target.
    while (position_ != *target) {
      bool moved;
      if (!Move(position_ < *target ? kDirectionForward : kDirectionBackward, &moved, error)) return false;
      if (!moved) return *error = "cannot reach pane " + arg + ": stayed on " + PositionName(), false;
      if (quit_ || terminateRequested_) return *error = "the Installer quit on the way", false;
    }
    return true;
  }
  if (c == "set" || c == "unset") {
    if (position_ < 0 || position_ >= static_cast<int>(panes_.size())) return *error = "no pane is shown", false;
    PaneEntry& entry = panes_[position_];
    std::optional<std::string> value;
    // "unset" passes no value, whereas "set" without an argument passes an empty string.
    if (c == "set") value = arg;
    if (!entry.pane->SetValueForKey(step.word, value)) {
      return *error = entry.className + " does not take " + step.word + (value ? " = " + Quote(*value) : ""), false;
    }
    Event(entry.className + "." + step.word + " = " + (value ? Quote(*value) : "nil") +
          (entry.pane->nextEnabled() ? " (continue enabled)" : " (continue disabled)"));
    return true;
  }
  if (c == "install") {
    if (arg != "succeed" && arg != "fail") return *error = "install succeed or install fail", false;
    if (position_ != static_cast<int>(panes_.size())) {
      return *error = "the installation starts after the plug-in's panes (now on " + PositionName() + ")", false;
    }
    state_.installStarted = true;
    state_.installSucceeded = arg == "succeed";
    Event(std::string("installation ") + (state_.installSucceeded ? "succeeded" : "failed"));
    return true;
  }
  if (c == "run") {
    // What the package's scripts do while the Installer is open.
    fflush(stdout);
    // The status is the raw one from system, so a command that exits with 1 is typically reported
    // as 256.
    int status = system(arg.c_str());
    if (status == 0) return true;
    return *error = "command failed (status " + std::to_string(status) + "): " + arg, false;
  }
  if (c == "quit") {
    Quit();
    return true;
  }
  if (c == "expect-pane") {
    if (PositionName() == arg) return true;
    auto index = PaneIndex(arg);
    // Without the quit_ test, "before" would match the -1 left by Quit.
    if (index && *index == position_ && !quit_) return true;
    return *error = "expected pane " + arg + ", on " + PositionName(), false;
  }
  if (c == "expect-title") {
    if (position_ < 0 || position_ >= static_cast<int>(panes_.size())) return *error = "no pane is shown", false;
    std::string title = panes_[position_].pane->title();
    if (title == arg) return true;
    return *error = "expected title " + Quote(arg) + ", got " + Quote(title), false;
  }
  if (c == "expect-next") {
    if (arg != "enabled" && arg != "disabled") return *error = "expect-next enabled or disabled", false;
    if (position_ < 0 || position_ >= static_cast<int>(panes_.size())) return *error = "no pane is shown", false;
    bool enabled = panes_[position_].pane->nextEnabled();
    if (enabled == (arg == "enabled")) return true;
    return *error = std::string("Continue is ") + (enabled ? "enabled" : "disabled"), false;
  }
  if (c == "expect-alert") {
    if (alerts_.empty()) return *error = "expected an alert, none was shown", false;
    // Copied because pop_front destroys the element. The oldest alert is used up even when its
    // text does not match.
    Alert alert = alerts_.front();
    alerts_.pop_front();
    // A key of the plug-in's string table stands for its text.
    std::string expected = bundle_->LocalizedString(arg);
    if (alert.messageText == expected) return true;
    return *error = "expected alert " + Quote(expected) + ", got " + Quote(alert.messageText), false;
  }
  if (c == "expect-no-alert") {
    if (alerts_.empty()) return true;
    return *error = "unexpected alert " + Quote(alerts_.front().messageText), false;
  }
  if (c == "expect-quit") {
    // Both are needed: a scripted "quit" sets quit_ alone and does not satisfy this.
    if (terminateRequested_ && quit_) return true;
    return *error = "the plug-in did not ask the Installer to quit", false;
  }
  if (c == "expect-icon") {
    std::string got = "default";
    if (!iconPath_.empty()) {
      // "/a/Done.v2.icns" gives "Done.v2". Without a slash, rfind returns npos and adding 1 wraps
      // to 0, keeping the whole name.
      got = iconPath_.substr(iconPath_.rfind('/') + 1);
      got = got.substr(0, got.rfind('.'));
    }
    if (got == arg) return true;
    return *error = "expected icon " + arg + ", got " + got, false;
  }
  return *error = "unknown command " + c, false;
}

bool Host::Run(const std::vector<ScriptStep>& steps, std::string* error) {
  for (const ScriptStep& step : steps) {
    std::string why;
    bool ok = Step(step, &why);
    // Quits between steps, so an expect-quit that follows finds both flags set.
    if (ok && terminateRequested_) Quit();
    if (!ok) {
      *error = "line " + std::to_string(step.line) + " (" + step.command + "): " + why;
      Quit();
      return false;
    }
  }
  // Comes before the check for leftover alerts, so one shown during termination counts too.
  Quit();
  if (!alerts_.empty()) {
    *error = "alert shown but not expected: " + Quote(alerts_.front().messageText);
    return false;
  }
  return true;
}

}  // namespace installer
