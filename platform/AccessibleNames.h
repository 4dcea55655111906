#pragma once
// Screen readers name a control by its accessible name. Qt's combo boxes give their current
// text as name on Linux (a box reads "COM3", not what it is for): every combo box is given an
// interface that says its accessible name (its text where it has none), with the text as the
// value. The list of items is then not a child of the box; it has an interface of its own
// while it is open.

namespace platform {

// Installs the interface for combo boxes, before any exists (an interface once made is kept);
// once per program, later calls do nothing.
void nameComboBoxesByAccessibleName();

}  // namespace platform
