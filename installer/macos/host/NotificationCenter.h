#pragma once
// The application's default notification center: observers register a
// callback for a notification name and are called, in registration order,
// when the host posts it. Main thread only.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace installer {

// Posted once when the Installer application is about to quit, whatever the
// outcome of the installation.
inline constexpr const char kApplicationWillTerminateNotification[] =
    "ApplicationWillTerminateNotification";

class NotificationCenter {
 public:
  using Callback = std::function<void()>;

  void AddObserver(const void* observer, const std::string& name, Callback callback) {
    observers_.push_back({observer, name, std::move(callback)});
  }
  // Removes every registration of observer.
  void RemoveObserver(const void* observer) {
    std::erase_if(observers_, [observer](const Entry& e) { return e.observer == observer; });
  }
  // Calls the observers of name. An observer may remove itself meanwhile.
  void Post(const std::string& name) {
    std::vector<Entry> current = observers_;
    for (const Entry& entry : current) {
      bool stillThere = false;
      for (const Entry& e : observers_) stillThere |= e.observer == entry.observer;
      if (stillThere && entry.name == name) entry.callback();
    }
  }

 private:
  struct Entry {
    const void* observer;
    std::string name;
    Callback callback;
  };
  std::vector<Entry> observers_;
};

}  // namespace installer
