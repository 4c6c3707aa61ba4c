#pragma once
// LampWidget: a round indicator lamp with its label to the right (the label is part of the
// control, as "IN1"/"BTN" changes show). On shows onColor, off shows offColor; a disabled
// (dimmed) lamp is drawn greyed. Size follows the font, so it stays readable at high DPI.

#include <QColor>
#include <QString>
#include <QWidget>

namespace kvox::gui {

class LampWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool on READ isOn WRITE setOn)
    Q_PROPERTY(QString label READ label WRITE setLabel)
    Q_PROPERTY(QColor onColor READ onColor WRITE setOnColor)
    Q_PROPERTY(QColor offColor READ offColor WRITE setOffColor)
public:
    explicit LampWidget(QWidget* parent = nullptr);

    bool isOn() const { return m_on; }
    void setOn(bool on);
    QString label() const { return m_label; }
    void setLabel(const QString& label);
    QColor onColor() const { return m_onColor; }
    void setOnColor(const QColor& colour);
    QColor offColor() const { return m_offColor; }
    void setOffColor(const QColor& colour);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_on = false;
    QString m_label;
    QColor m_onColor{0x00, 0xE0, 0x00};
    QColor m_offColor{0x40, 0x50, 0x40};
};

} // namespace kvox::gui
