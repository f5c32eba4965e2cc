/*
 * Drives both notifier forms against a private bus and a test notification service, then inspects
 * the calls the service received. Each block sets up a service with different abilities before it
 * makes a notifier, because the concrete class is picked during allocation. The blocks cover a
 * missing service, the alert form, the notification-centre form, body markup and unknown
 * capabilities.
 */
#include "agent/macos/CPUserNotification.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "agent/macos/CPCFUserNotification.h"
#include "agent/macos/CPNSUserNotification.h"
#include "agent/tests/NotificationServer.h"
#include "platform/RunLoop.h"

using namespace Brevak::macos;

namespace {

// Create returns an owned reference, which Adopt takes over without retaining again.
CXX::Ref<CPUserNotification> NewNotifier() {
  return CXX::Ref<CPUserNotification>::Adopt(CPUserNotification::Create());
}

// Lets the run loop deliver bus signals until done() or a few seconds.
template <class F>
bool RunUntil(F done) {
  // At most 100 turns of 0.03 seconds, about 3 seconds in all. The condition is tested again after
  // the last turn.
  for (int i = 0; i < 100 && !done(); ++i) platform::RunLoop::Current().RunFor(0.03);
  return done();
}

}  // namespace

// One test: the notifiers share one connection to one private session bus.
TEST(CPUserNotificationTest, FormsOverTheSessionBus) {
  bvtest::SessionBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon cannot be started";
  // Must come before the first notifier, since allocating one already connects the shared client.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  {
    SCOPED_TRACE("no notification service");
    auto notifier = NewNotifier();
    // Without a service there is no capability list to find "persistence" in, so allocation falls
    // back to the alert form.
    EXPECT_TRUE(notifier->IsMemberOfClass(CPCFUserNotification::metaClass));
    std::string message = "m";
    notifier->DeliverNotification("t", &message);  // ServiceUnknown: logged, nothing shown
    // Notify yields no id, so the delivery returns before it marks an alert as showing.
    EXPECT_FALSE(static_cast<CPCFUserNotification*>(notifier.get())->IsShowing());
  }

  {
    SCOPED_TRACE("alert form");
    // The false argument makes a service without persistence. It is held by pointer and must exist
    // before the notifier is allocated.
    auto server = std::make_unique<bvtest::NotificationServer>(bus.address(), false);
    ASSERT_TRUE(server->ok());
    auto notifier = NewNotifier();
    ASSERT_TRUE(notifier->IsMemberOfClass(CPCFUserNotification::metaClass));
    auto* alert = static_cast<CPCFUserNotification*>(notifier.get());
    std::string first = "first";
    notifier->DeliverNotification("One", &first);
    // The first delivery recorded its id, so this one sends that id as the one to replace. The
    // null message must also clear the earlier body.
    notifier->DeliverNotification("Two", nullptr);
    auto calls = server->WaitForCalls(2, 5);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].replaces_id, 0u);
    EXPECT_EQ(calls[0].expire_timeout, 0);  // stays until dismissed
    EXPECT_EQ(calls[0].summary, "One");
    EXPECT_EQ(calls[0].body, "first");
    EXPECT_EQ(calls[1].replaces_id, calls[0].id);  // updated in place
    EXPECT_EQ(calls[1].summary, "Two");
    EXPECT_EQ(calls[1].body, "");
    ASSERT_TRUE(alert->IsShowing());

    server->Dismiss(calls[0].id);
    // The close report arrives through the run loop, so the alert still counts as showing until
    // the loop has run its closed handler.
    EXPECT_TRUE(RunUntil([&] { return !alert->IsShowing(); }));
    notifier->DeliverNotification("Three", nullptr);
    calls = server->WaitForCalls(3, 5);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].replaces_id, 0u);  // a new alert
    EXPECT_NE(calls[2].id, calls[0].id);
  }

  {
    SCOPED_TRACE("notification-centre form");
    // With persistence offered, the same Create() call now yields the other subclass.
    bvtest::NotificationServer server(bus.address(), true);
    ASSERT_TRUE(server.ok());
    auto notifier = NewNotifier();
    ASSERT_TRUE(notifier->IsMemberOfClass(CPNSUserNotification::metaClass));
    std::string message = "World";
    notifier->DeliverNotification("Hello", &message);
    notifier->DeliverNotification("Alone", nullptr);
    auto calls = server.WaitForCalls(2, 5);
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
      // Each delivery is a separate notification, because this form never asks to replace an
      // earlier one.
      EXPECT_EQ(call.replaces_id, 0u);
      EXPECT_TRUE(call.transient);  // not kept in the notification list
      EXPECT_TRUE(call.suppress_sound);
      EXPECT_FALSE(call.has_sound_hint);
    }
    EXPECT_EQ(calls[0].summary, "Hello");
    EXPECT_EQ(calls[0].body, "World");
    EXPECT_EQ(calls[1].body, "");

    // A service without body markup gets the body as it is.
    std::string marked = "a & <b>b</b>";
    notifier->DeliverNotification("Raw", &marked);
    calls = server.WaitForCalls(3, 5);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].body, marked);

    try {
      // The qualified call bypasses virtual dispatch to reach the base version. The error still
      // names the concrete class, because the name comes from the object's own class.
      notifier->CPUserNotification::DeliverNotification("x", nullptr);
      ADD_FAILURE() << "no error";
    } catch (const CXX::RuntimeError& e) {
      EXPECT_STREQ(e.what(),
                   "-DeliverNotification only defined for abstract class. "
                   "Define -[Brevak::macos::CPNSUserNotification DeliverNotification]!");
    }
  }

  // A service that renders markup in bodies shows the text as sent; the
  // summary is never markup.
  for (bool persistence : {true, false}) {
    SCOPED_TRACE(persistence ? "notification-centre form, body markup" : "alert form, body markup");
    // The third argument adds body markup support, and the loop repeats the check for both forms.
    bvtest::NotificationServer server(bus.address(), persistence, true);
    ASSERT_TRUE(server.ok());
    auto notifier = NewNotifier();
    // Mixes bare special characters, tags and an entity that is already escaped.
    std::string message = "1 < 2 && <b>bold</b> > x &amp;";
    notifier->DeliverNotification("Fish & <i>chips</i>", &message);
    std::string plain = "nothing to escape";
    notifier->DeliverNotification("Plain", &plain);
    auto calls = server.WaitForCalls(2, 5);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].summary, "Fish & <i>chips</i>");
    // The ampersand of the existing entity is escaped again, so the user sees exactly the text
    // that was sent. Both forms hand the body on unchanged, so the escaping happens below them.
    EXPECT_EQ(calls[0].body, "1 &lt; 2 &amp;&amp; &lt;b&gt;bold&lt;/b&gt; &gt; x &amp;amp;");
    EXPECT_EQ(calls[1].body, plain);
  }

  {
    SCOPED_TRACE("capabilities unknown");
    // The service supports markup but its capabilities cannot be learned, so the body must not be
    // escaped on a guess.
    bvtest::NotificationServer server(bus.address(), false, true, true);
    ASSERT_TRUE(server.ok());
    auto notifier = NewNotifier();
    std::string message = "a & <b>b</b>";
    notifier->DeliverNotification("T", &message);
    auto calls = server.WaitForCalls(1, 5);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body, message);  // sent as it is
  }
}
