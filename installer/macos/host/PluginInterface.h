#pragma once
// The entry points that an Installer plug-in module exports. The host
// dlopens the bundle's executable and looks them up by these names; the
// class names come from the bundle's section description
// (Resources/InstallerSections.plist).

#include "InstallerPane.h"
#include "InstallerSection.h"

#define BV_INSTALLER_CREATE_SECTION "BVInstallerPluginCreateSection"
#define BV_INSTALLER_CREATE_PANE "BVInstallerPluginCreatePane"

extern "C" {
// A new section of the named class, owned by the caller; null when the
// plug-in has no such class.
typedef installer::InstallerSection* (*BVInstallerCreateSectionFn)(const char* className);
// A new pane of the named class for section, owned by the caller (to be
// destroyed before the section); null when there is no such class.
typedef installer::InstallerPane* (*BVInstallerCreatePaneFn)(const char* className,
                                                            installer::InstallerSection* section);
}
