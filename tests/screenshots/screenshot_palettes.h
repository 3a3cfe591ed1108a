/*
 * Supplies the fixed dark and light colours for the screenshot programs, as inline functions so
 * that several sources can include them. The dark palette names its text and surface colours
 * itself, while the light one changes a few roles of Fusion's standard palette.
 */
#pragma once

#include <QPalette>
#include <QStyleFactory>
#include <QStyle>

namespace vt::test {

// The two palettes the windows and the guide are rendered in for docs/screenshots.
inline QPalette darkPalette() {
    // setColor without a group writes the active, inactive and disabled groups alike, so disabled
    // text here looks the same as enabled text.
    QPalette p;
    const QColor window(0x2B, 0x2B, 0x2E), base(0x38, 0x38, 0x3C), text(0xEC, 0xEC, 0xEE);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x36));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x45, 0x45, 0x4A));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xA0, 0xA0, 0xA8));
    p.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x5C));
    p.setColor(QPalette::Highlight, QColor(0x5B, 0x8D, 0xF6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x7A, 0xA7, 0xFF));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    return p;
}

inline QPalette lightPalette() {
    // The text roles aren't set below, so they keep Fusion's colours, including those for disabled
    // text.
    QPalette p = QStyleFactory::create("Fusion")->standardPalette();
    p.setColor(QPalette::Window, QColor(0xF3, 0xF3, 0xF5));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xEA, 0xEA, 0xEE));
    p.setColor(QPalette::PlaceholderText, QColor(0x6E, 0x6E, 0x76));
    p.setColor(QPalette::Mid, QColor(0xC8, 0xC8, 0xCE));
    p.setColor(QPalette::Highlight, QColor(0x2F, 0x6B, 0xE8));
    p.setColor(QPalette::Link, QColor(0x2F, 0x6B, 0xE8));
    return p;
}

}  // namespace vt::test
