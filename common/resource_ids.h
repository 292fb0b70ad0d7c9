// Numbers of the resources in VelmoraKestrinResources.dll.  Programs refer to
// the library's resources by these numbers only.
#ifndef KESTRIN_RESOURCE_IDS_H
#define KESTRIN_RESOURCE_IDS_H

// Engine
#define IDS_SERVICE_NAME           175
#define IDS_SERVICE_DISPLAY_NAME   176

// Setup utility: the message shown while a legacy product runs
#define IDS_LEGACY_RUNNING_TEXT    173
#define IDS_LEGACY_RUNNING_CAPTION 174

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

// Applet: the configuration dialog, its pages and tabs
#define IDS_APPLET_NAME            6
#define IDS_APPLET_DESCRIPTION     112
#define IDD_CONFIGURATION          107
#define IDD_DEVICE_PAGE            116   // device types 1 and 2
#define IDD_ABOUT_PAGE             118
#define IDD_MACRO_PAGE             119
#define IDD_DEVICE_PAGE_15         533   // device types 3 and 4
#define IDS_TAB_MACROS             115
#define IDS_TAB_ABOUT              116
#define IDS_OK_CLEAN               250
#define IDS_OK_DIRTY               251
#define IDB_ABOUT_PICTURE          530
#define IDC_OK                     1003
#define IDC_CANCEL                 1004
#define IDC_APPLY                  1005
#define IDC_PAGE_TABS              1023
#define IDC_BANNER                 1062
#define IDC_ABOUT_PICTURE          1074

// Applet: the macro page
#define IDS_STEP_DELAY             183
#define IDS_STEP_KEYSTROKE         184
#define IDS_STEP_TEXT              185
#define IDS_STEP_UNKNOWN           186
#define IDS_NEW_MACRO_NAME         247
#define IDS_DELAY_UNIT             248
#define IDC_MACRO_NAME_EDIT        1015
#define IDC_MACRO_DESCRIPTION      1019
#define IDC_PAGE_NEW_MACRO              1035
#define IDC_DELETE_MACRO           1043
#define IDC_DELETE_STEP            1044
#define IDC_MACRO_COMBO            1059
#define IDC_STEP_LIST              1060
#define IDC_RENAME_MACRO           1078
#define IDC_ADD_STEP               1080
#define IDC_EDIT_STEP              1081
#define IDC_NEW_GROUP              1082

// Applet: the macro step dialog (the capture field 1013 and the special-keys
// button 1036 are the keystroke panel's)
#define IDD_MACRO_STEP             532
#define IDC_STEP_TEXT_FIELD        1012
#define IDC_STEP_DELAY_FIELD       1014
#define IDC_STEP_KIND_KEYSTROKE    1070
#define IDC_STEP_KIND_TEXT         1077
#define IDC_STEP_KIND_DELAY        1078

// Applet: the application list commands
#define IDS_FILTER_SETTINGS        156   // description, then 157 the pattern
#define IDS_FILTER_SETTINGS_PATTERN 157
#define IDS_FILTER_PROGRAMS        158
#define IDS_FILTER_PROGRAMS_PATTERN 159
#define IDS_TITLE_CHOOSE_PROGRAM   160
#define IDS_TITLE_IMPORT           161
#define IDS_IMPORT_NOT_SETTINGS    162
#define IDS_DELETE_QUESTION        163
#define IDS_WRITE_FAILED           164
#define IDS_ERROR_CAPTION          165
#define IDS_DELETE_CAPTION         166
#define IDS_SETTINGS_EXTENSION     167
#define IDS_EXPORT_STOPPED         169
#define IDS_TITLE_SAVE             172
#define IDS_REPLACE_QUESTION       177
#define IDS_REPLACE_CAPTION        178
#define IDS_NO_FACTORY_RECORD      180
#define IDS_NO_FACTORY_SETTINGS    181
#define IDS_RESTORE_ALL_QUESTION   182
#define IDS_FACTORY_CAPTION        507
#define IDS_FILTER_LAYOUT          537
#define IDS_FILTER_LAYOUT_PATTERN  538
#define IDS_LAYOUT_EXTENSION       540

// Layout pages: 8-bit text templates of resource type "TEMPLATE"
#define IDT_LAYOUT_MAX             543   // device type 2
#define IDT_LAYOUT_MAX2            544   // device types 3 and 4
#define IDT_LAYOUT_SPRINT          545   // device type 1

// Applet: the action panels of the device pages and the special-keys menu
#define IDD_KEYSTROKE_PANEL        109
#define IDD_MOUSE_WHEEL_PANEL      110
#define IDD_MODIFIERS_PANEL        111
#define IDD_MOUSE_BUTTON_PANEL     112
#define IDD_CYCLE_PANEL            114
#define IDD_MACRO_PANEL            115
#define IDD_RESERVED15_PANEL       120
#define IDD_RESERVED10_PANEL       121
#define IDM_SPECIAL_KEYS           260   // commands 265 to 339
// Applet: the device pages (their templates above), the menu and the texts
#define IDD_EMPTY_PANEL            101   // action categories without settings
#define IDM_APPLICATION_MENU       248
#define IDS_CATEGORY_FIRST         117   // + ActionCategory 0 to 9
#define IDS_CHECKSUM_CHANGED       132
#define IDS_CHECKSUM_FACTORY       133
#define IDS_NAME_TAKEN             170
#define IDS_NAME_TAKEN_CAPTION     171
#define IDS_CONTROL_LABEL_FIRST    187   // buttons 187 to 201, then 202 to 246
#define IDC_MENU_BUTTON            1011  // controls of the device pages
#define IDC_RENAME_FIELD           1015
#define IDC_LABEL_FIELD            1020
#define IDC_CATEGORY_LIST          1060
#define IDC_CONTROL_LIST           1061
#define IDC_APP_COMBO              1064
#define IDC_CHECKSUM_TEXT          1065

// Commands of the application menu 248
#define IDM_APP_RENAME             250
#define IDM_APP_CHOOSE_PROGRAM     252
#define IDM_APP_DELETE             253
#define IDM_APP_IMPORT             254
#define IDM_APP_EXPORT             255
#define IDM_APP_PRINT_LAYOUT       256
#define IDM_APP_RESTORE_FACTORY    257
#define IDM_APP_UNUSED_258         258
#define IDM_APP_MERGE_FACTORY      259
#define IDM_APP_OPTION             299
#define IDM_APP_RESTORE_ALL        340
#define IDM_APP_UNIT_ALL           341
#define IDM_APP_UNIT_FIRST         342
#define IDM_APP_UNIT_SECOND        343
#define IDM_APP_NEW                346
#define IDM_APP_NEW_FROM_DEFAULT   347
#define IDM_APP_NEW_FROM_CURRENT   348
#define IDM_APP_EXPORT_ALL         404
#define IDM_APP_STAMP              405
#define IDM_APP_FACTORY_406        406
#define IDM_APP_UNIT_DISABLED      409

#endif
