// The rules by which the window reads what the user typed or chose. Plain functions of
// text, without widgets, so that their tests are tables of inputs and results.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace velmor::gui {

// Reads a Fixation tab field: blanks around the number, an optional sign, decimal digits,
// and an optional fractional part, which is cut off toward zero ("4.9" reads as 4, "-0.5"
// as 0). Returns nothing, and says why in `problem`, when the text is no such number or
// lies outside the 64-bit range.
std::optional<std::int64_t> read_integer_field(const QString& text, QString& problem);

// The name of a new database as the Create Database dialog hands it on: a name without
// an extension gets ".db3". The extension is looked for in the part after the last "/" or
// "\", and only a "." with something other than "." before it starts one (".db" has none).
QString with_database_extension(const QString& name);

// A path from a file chooser split at its last "/": the folder with that "/", and the
// name after it. A path without "/" is all name.
std::pair<QString, QString> split_chosen_path(const QString& path);

}  // namespace velmor::gui
