#pragma once
// A borderless button showing one symbol image, drawn as vector paths in its tint.

#include <QAbstractButton>

#include "ui/Palette.h"

namespace quorvel {

class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(const QString& systemSymbol, Rgb tint, QWidget* parent = nullptr);

    void setSymbol(const QString& name);
    QString symbol() const { return symbolName; }
    void setTint(Rgb tint);

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbolName;
    Rgb tint;
};

} // namespace quorvel
