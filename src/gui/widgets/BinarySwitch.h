#pragma once
// BinarySwitch: a two-position switch (a checkable button drawn as a slide switch). Its value
// is offValue in the left position and onValue in the right one (default 0 and 1; the
// threshold-target switch uses 1 = RAM, 2 = EEPROM). The captions of the two positions are
// separate labels beside it. Clicking or Space toggles it; toggled() reports changes.

#include <QAbstractButton>

namespace kvox::gui {

class BinarySwitch : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(int offValue READ offValue WRITE setOffValue)
    Q_PROPERTY(int onValue READ onValue WRITE setOnValue)
    Q_PROPERTY(int value READ value WRITE setValue)
public:
    explicit BinarySwitch(QWidget* parent = nullptr);

    int offValue() const { return m_offValue; }
    void setOffValue(int value) { m_offValue = value; }
    int onValue() const { return m_onValue; }
    void setOnValue(int value) { m_onValue = value; }
    /// onValue when switched to the right, offValue otherwise.
    int value() const { return isChecked() ? m_onValue : m_offValue; }
    /// Switches right for onValue, left for any other value.
    void setValue(int value) { setChecked(value == m_onValue); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_offValue = 0;
    int m_onValue = 1;
};

} // namespace kvox::gui
