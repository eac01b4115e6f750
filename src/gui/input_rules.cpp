/*
 * Applies the window's text rules without keeping state: number fields go to the shared reader,
 * while file names and paths are cut at their last separator.
 */
#include "input_rules.h"

#include <algorithm>

namespace velmor::gui {

NumberReading read_number_field(const QString& text, const NumberField& field) {
    return readNumberField(text.toStdString(), field);
}

QString with_database_extension(const QString& name) {
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = name.mid(cut + 1);
    // Leading dots are skipped first, so "..a" gets ".db3" while "a.b" stays as it is.
    qsizetype lead = 0;
    while (lead < last.size() && last[lead] == QLatin1Char('.')) ++lead;
    const bool has_extension = last.indexOf(QLatin1Char('.'), lead) > 0;
    return has_extension ? name : name + QStringLiteral(".db3");
}

std::pair<QString, QString> split_chosen_path(const QString& path) {
    // Without "/" lastIndexOf gives -1, so the folder is empty and the name is the whole text.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return {path.left(slash + 1), path.mid(slash + 1)};
}

}  // namespace velmor::gui
