#pragma once
// Switches the C locale and Qt's default locale to German (decimal comma) for the lifetime
// of the object, as a German desktop session has them, and restores both afterwards. Tests
// of number output use it to show that files and texts do not follow the locale.

#include <QLocale>

#include <clocale>
#include <string>

namespace kvox::test {

class GermanLocale {
public:
    GermanLocale()
    {
        const char* old = std::setlocale(LC_ALL, nullptr);
        m_old = old ? old : "C";
        m_ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanLocale()
    {
        std::setlocale(LC_ALL, m_old.c_str());
        QLocale::setDefault(QLocale::c());
    }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    /// False when the C library has no de_DE.UTF-8 locale (Qt's part is set regardless).
    bool ok() const { return m_ok; }

private:
    std::string m_old;
    bool m_ok = false;
};

} // namespace kvox::test
