// Texts of the marker copy of the resource library that the tests place in
// the common program-files folder, so that a loaded copy can be told apart.
#ifndef KESTRIN_MARKER_TEXT_H
#define KESTRIN_MARKER_TEXT_H
#define MARKER_SERVICE_NAME "Marker copy under Common Files"
#endif
