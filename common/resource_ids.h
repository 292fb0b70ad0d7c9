// Numbers of the resources in VelmoraKestrinResources.dll.  Programs refer to
// the library's resources by these numbers only.
#ifndef KESTRIN_RESOURCE_IDS_H
#define KESTRIN_RESOURCE_IDS_H

// Engine
#define IDS_SERVICE_NAME           175
#define IDS_SERVICE_DISPLAY_NAME   176

// Helper: tray menu and tooltip texts
#define IDS_DEVICE_TYPE_MAX        113
#define IDS_DEVICE_TYPE_SPRINT     114
#define IDS_MENU_NONE              155
#define IDS_DEVICE_TYPE_MAX2       168
#define IDS_MENU_SDK_CLIENT        252
#define IDS_TOOLTIP_APP_SUFFIX     253
#define IDS_MENU_CONFIGURE         512
#define IDS_TOOLTIP_NO_ENGINE      514
#define IDS_TOOLTIP_NO_DEVICE      517
#define IDS_UNIT_FIRST             518
#define IDS_UNIT_SECOND            520
#define IDS_TOOLTIP_START          521

// Layout pages: 8-bit text templates of resource type "TEMPLATE"
#define IDT_LAYOUT_MAX             543   // device type 2
#define IDT_LAYOUT_MAX2            544   // device types 3 and 4
#define IDT_LAYOUT_SPRINT          545   // device type 1

#endif
