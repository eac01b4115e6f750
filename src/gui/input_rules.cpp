#include "input_rules.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace velmor::gui {

std::optional<std::int64_t> read_integer_field(const QString& text, QString& problem) {
    const std::string value = text.trimmed().toStdString();
    const char* first = value.data();
    const char* const last = first + value.size();
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
    }
    const char* const digits = first;
    while (first != last && *first >= '0' && *first <= '9') ++first;
    const char* const digits_end = first;
    std::size_t fraction_digits = 0;
    if (first != last && *first == '.') {
        ++first;
        while (first != last && *first >= '0' && *first <= '9') ++first, ++fraction_digits;
    }
    if (first != last || (digits == digits_end && fraction_digits == 0)) {
        problem = text.trimmed().isEmpty() ? QStringLiteral("is empty")
                                           : QStringLiteral("holds \"%1\", which is not a number").arg(text);
        return std::nullopt;
    }
    // The integer part, read as a magnitude so that the most negative value reads too.
    std::uint64_t magnitude = 0;
    if (digits != digits_end) {
        const auto [end, ec] = std::from_chars(digits, digits_end, magnitude);
        if (ec != std::errc() || end != digits_end) magnitude = std::numeric_limits<std::uint64_t>::max();
    }
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) {
        problem = QStringLiteral("holds %1, which is too large").arg(text.trimmed());
        return std::nullopt;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

QString with_database_extension(const QString& name) {
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = name.mid(cut + 1);
    qsizetype lead = 0;
    while (lead < last.size() && last[lead] == QLatin1Char('.')) ++lead;
    const bool has_extension = last.indexOf(QLatin1Char('.'), lead) > 0;
    return has_extension ? name : name + QStringLiteral(".db3");
}

std::pair<QString, QString> split_chosen_path(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return {path.left(slash + 1), path.mid(slash + 1)};
}

}  // namespace velmor::gui
