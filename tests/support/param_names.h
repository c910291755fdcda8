#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace vemora::test {

// A table case's test name: the case's index, then the ASCII letters and
// digits of `hint` with every other run of characters written as one "_".
// The index keeps names unique where hints read alike.
inline std::string caseName(size_t index, const QString& hint)
{
    std::string name = "c" + std::to_string(index);
    bool gap = true;
    for (QChar c : hint) {
        if (name.size() >= 48)
            break;
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) {
            if (gap)
                name += '_';
            name += char(u);
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

inline std::string caseName(size_t index, const char* hint) { return caseName(index, QString::fromUtf8(hint)); }
inline std::string caseName(size_t index, const char16_t* hint)
{
    return caseName(index, hint ? QString::fromUtf16(hint) : QString());
}

// Name generator for tables whose cases carry a `name`.
struct CaseNameOf {
    template<typename P>
    std::string operator()(const testing::TestParamInfo<P>& info) const
    {
        return caseName(info.index, info.param.name);
    }
};

} // namespace vemora::test
