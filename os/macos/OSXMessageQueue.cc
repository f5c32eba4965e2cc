#include "OSXMessageQueue.h"

#include <condition_variable>
#include <cstring>
#include <memory>

#include "AppEventHandler.h"
#include "JNIUtilities.h"
#include "OSXApplicationMonitor.h"

namespace brevak {
namespace {

// Wakes the caller of terminateApplication when its request has run, or
// when the request is destroyed unrun because the queue thread has ended.
class Completion {
 public:
  void Done() {
    std::lock_guard<std::mutex> guard(lock_);
    done_ = true;
    cond_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    cond_.wait(guard, [this] { return done_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cond_;
  bool done_ = false;
};

struct CompletionGuard {
  explicit CompletionGuard(std::shared_ptr<Completion> c) : completion(std::move(c)) {}
  ~CompletionGuard() { completion->Done(); }
  std::shared_ptr<Completion> completion;
};

}  // namespace

OSXMessageQueue::OSXMessageQueue() { sem_init(&semaphore, 0, 0); }

OSXMessageQueue::~OSXMessageQueue() { sem_destroy(&semaphore); }

void OSXMessageQueue::wait() {
  while (sem_wait(&semaphore) != 0 && errno == EINTR) {
  }
}

void OSXMessageQueue::signal() { sem_post(&semaphore); }

uintptr_t OSXMessageQueue::CreateThread(void* argument) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &OSXMessageQueue::Start, argument) != 0) return 0;
  return static_cast<uintptr_t>(thread);
}

void OSXMessageQueue::DetachThread(uintptr_t thread) { pthread_detach(static_cast<pthread_t>(thread)); }

void* OSXMessageQueue::Start(void* argument) { return ThreadStart(argument); }

bool OSXMessageQueue::isQueueThread() const {
  return threadKnown_.load() && pthread_equal(thread_, pthread_self());
}

void OSXMessageQueue::start() {
  // Thread names are 15 bytes at most here: "OS X Event Queu".
  static constexpr char kName[] = "OS X Event Queue";
  char name[16] = {};
  memcpy(name, kName, sizeof name - 1);
  pthread_setname_np(pthread_self(), name);
  thread_ = pthread_self();
  threadKnown_ = true;
  {
    std::lock_guard<std::mutex> guard(postLock_);
    runLoop = &platform::RunLoop::Current();
  }
  OSMessageQueue::start();
  {
    std::lock_guard<std::mutex> guard(postLock_);
    runLoop = nullptr;
  }
  OSCallBackTeardownThread(vm);
  release();
}

bool OSXMessageQueue::post(platform::RunLoop::Block block) {
  std::lock_guard<std::mutex> guard(postLock_);
  if (!runLoop) return false;
  runLoop->Post(std::move(block));  // Post wakes the loop up
  return true;
}

void OSXMessageQueue::stop() {
  post([] { platform::RunLoop::Current().Stop(); });
}

void OSXMessageQueue::run() {
  platform::RunLoop& loop = platform::RunLoop::Current();
  consoleMonitor_ = platform::ConsoleUserMonitor::Create();
  platform::RunLoop::SourceId source = 0;
  if (consoleMonitor_) {
    source = loop.AddFd(consoleMonitor_->fd(), platform::RunLoop::kReadable, [this](uint32_t) {
      consoleMonitor_->Flush();
      userSessionDidChange();
    });
    // The service learns the present console user at start-up.
    userSessionDidChange();
  }
  loop.Run();
  // From here on nothing is posted and no monitor is made: the handler and
  // the thread are about to go.
  {
    std::lock_guard<std::mutex> guard(postLock_);
    runLoop = nullptr;
  }
  if (source) loop.RemoveFd(source);
  consoleMonitor_.reset();
}

void OSXMessageQueue::userSessionDidChange() {
  std::optional<std::string> user = platform::ConsoleUserName();
  if (user && *user == "loginwindow") user.reset();
  // The login manager rewrites its state for more than user changes; the
  // service hears only of changes of the user.
  if (lastConsoleUser_ && *lastConsoleUser_ == user) return;
  lastConsoleUser_ = user;
  if (!user) {
    notifySessionChange(nullptr);
    return;
  }
  std::u16string name = OSStringFromUTF8(*user);
  OSLocalRef jname(env, OSJStringCreateFromCFString(env, &name));
  notifySessionChange(static_cast<jstring>(jname.get()));
}

ApplicationMonitor* OSXMessageQueue::startApplicationMonitor() {
  std::lock_guard<std::mutex> guard(postLock_);
  if (!runLoop || !handler) return nullptr;
  auto* monitor = new OSXApplicationMonitor(*handler);
  runLoop->Post([monitor] { monitor->start(); });
  return monitor;
}

void OSXMessageQueue::stopApplicationMonitor(ApplicationMonitor* monitor) {
  if (post([monitor] {
        monitor->stop();
        delete monitor;
      })) {
    return;
  }
  monitor->stop();
  delete monitor;
}

int OSXMessageQueue::terminateApplication(ApplicationMonitor* monitor, const std::u16string& bundleIdentifier,
                                          const char* userName, std::unique_lock<std::mutex>* heldUntilQueued) {
  auto* osx = static_cast<OSXApplicationMonitor*>(monitor);
  if (isQueueThread()) return osx->terminateProcessesWithIdentifier(bundleIdentifier, userName);
  // Every caller has its own completion: with one shared signal, a caller
  // could wake on another's request and free its strings while its own
  // request still waits to run.
  auto completion = std::make_shared<Completion>();
  int result = 0;
  {
    auto guard = std::make_shared<CompletionGuard>(completion);
    bool posted = post([guard, osx, &bundleIdentifier, userName, &result] {
      result = osx->terminateProcessesWithIdentifier(bundleIdentifier, userName);
    });
    if (heldUntilQueued) heldUntilQueued->unlock();
    if (!posted) return 0;
  }
  completion->Wait();
  return result;
}

}  // namespace brevak
