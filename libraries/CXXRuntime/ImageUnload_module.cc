// A loadable module that defines runtime classes, for the unloading test.
// It uses the runtime of the program that loads it.

#include "CXXRuntime/CXXBase"

namespace rtplugin {

class PluginThing : public CXX::Object {
  CXX_DECLARE_CLASS(PluginThing, CXX::Object);

 public:
  int payload;
};

class PluginChild : public PluginThing {
  CXX_DECLARE_CLASS(PluginChild, rtplugin::PluginThing);
};

}  // namespace rtplugin

CXX_DEFINE_CLASS(rtplugin, PluginThing, CXX::Object);
CXX_DEFINE_CLASS(rtplugin, PluginChild, rtplugin::PluginThing);
