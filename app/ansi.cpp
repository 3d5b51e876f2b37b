/*
 * Converts between QString and bytes through the platform layer's current ANSI code page, with
 * Latin-1 as the fallback when that conversion reports failure.
 */
#include "app/ansi.h"

#include <QStringDecoder>

#include "platform/codepage.h"

namespace lipidia {

std::string ToAnsi(const QString& text) {
    std::string out;
    const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<size_t>(text.size()));
    if (!platform::FromUtf16(platform::GetACP(), units, out)) return text.toLatin1().toStdString();
    return out;
}

QString FromAnsi(std::string_view bytes) {
    std::u16string units;
    if (!platform::ToUtf16(platform::GetACP(), bytes, units))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

QString MessageText(std::string_view bytes) {
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call. A byte 0xE9 followed by a plain letter is invalid UTF-8, so such a message goes
    // to FromAnsi.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return text;
    return FromAnsi(bytes);
}

}  // namespace lipidia
