// Helpers of the string-interface tests: the iconv character sets of the
// four encodings, a locale guard, strings made by iconv and read back.
#ifndef QUARN_TESTS_SESMAN_GSTRING_HELPERS_H
#define QUARN_TESTS_SESMAN_GSTRING_HELPERS_H

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>

#include <optional>
#include <string>

#include "risesman/core/smstr.h"

namespace gstring_test {

constexpr RtStatus BAD = RI_ERR_BAD_ARG;

// The character sets iconv knows the encodings by; multi-byte is tested in
// the C.UTF-8 locale.
inline const char *const CHARSET[4] = {"ISO-8859-1", "UTF-16LE", "UTF-8", "UTF-8"};

// Sets a locale for the life of the guard and puts the old one back.
class LocaleGuard {
public:
    explicit LocaleGuard(const char *name) : saved_(setlocale(LC_ALL, nullptr)) {
        active_ = setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleGuard() { setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

// Code points in a character set by iconv; nullopt when iconv refuses.
inline std::optional<std::string> iconvFrom(const std::u32string &text, const char *charset) {
    iconv_t cd = iconv_open(charset, "UTF-32LE");
    if (cd == (iconv_t)-1) return std::nullopt;
    std::string in((const char *)text.data(), text.size() * 4);
    std::string out(text.size() * 8 + 8, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == (size_t)-1) return std::nullopt;
    out.resize(out.size() - ol);
    return out;
}

inline std::string terminator(int encoding) { return std::string(encoding == RI_GSTRING_WIDE ? 2 : 1, '\0'); }

inline std::string encodingName(const ::testing::TestParamInfo<int> &info) {
    static const char *const NAMES[] = {"SingleByte", "Wide", "MultiByte", "Utf8"};
    return NAMES[info.param];
}

// A terminated string of an encoding, made by iconv from code points.
inline std::string encoded(const std::u32string &text, int encoding) {
    std::optional<std::string> bytes = iconvFrom(text, CHARSET[encoding]);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("") + terminator(encoding);
}

inline std::u16string wide(const void *string) {
    return string ? std::u16string((const char16_t *)string) : u"<null>";
}

} // namespace gstring_test

#endif
