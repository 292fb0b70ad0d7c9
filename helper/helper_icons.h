// Icons in the helper program's own resources (helper.rc).
#ifndef KESTRIN_HELPER_ICONS_H
#define KESTRIN_HELPER_ICONS_H

#define IDI_TRAY_ONE_CONTROLLER     103   // engine confirmed: 1 controller
#define IDI_TRAY_TWO_CONTROLLERS    104
#define IDI_TRAY_THREE_CONTROLLERS  105
#define IDI_TRAY_FOUR_CONTROLLERS   106
#define IDI_TRAY_MANY_CONTROLLERS   107   // 5 or more
#define IDI_TRAY_NO_CONTROLLER      108   // engine confirmed, none connected
#define IDI_TRAY_ENGINE_UNCONFIRMED 109
#define IDI_MENU_CONFIGURE          114   // the configuration menu item

#endif
