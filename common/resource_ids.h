// Numbers of the resources in VelmoraKestrinResources.dll.  Programs refer to
// the library's resources by these numbers only.
#ifndef KESTRIN_RESOURCE_IDS_H
#define KESTRIN_RESOURCE_IDS_H

// Engine
#define IDS_SERVICE_NAME           175
#define IDS_SERVICE_DISPLAY_NAME   176

#endif
