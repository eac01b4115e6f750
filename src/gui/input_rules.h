// The rules by which the window reads what the user typed or chose. Plain functions of
// text, without widgets, so that their tests are tables of inputs and results.
#pragma once

#include "number_fields.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace velmor::gui {

// Reads a whole-number field by the one rule both front ends share (number_fields.h): blanks
// around the number, an optional sign, decimal digits and an optional fractional part, which
// is cut off toward zero ("4.9" reads as 4, "-0.5" as 0); the field's words in any case; a
// number within the field's range. The reading says why when the text is refused.
NumberReading read_number_field(const QString& text, const NumberField& field);

// The name of a new database as the Create Database dialog hands it on: a name without
// an extension gets ".db3". The extension is looked for in the part after the last "/" or
// "\", and only a "." with something other than "." before it starts one (".db" has none).
QString with_database_extension(const QString& name);

// A path from a file chooser split at its last "/": the folder with that "/", and the
// name after it. A path without "/" is all name.
std::pair<QString, QString> split_chosen_path(const QString& path);

}  // namespace velmor::gui
