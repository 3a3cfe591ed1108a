#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <array>
#include <vector>

#include "guide/toolkit/guide_painting.h"
#include "guide/toolkit/guide_theme.h"

// The miniature interface pieces the side panel's scenes draw: window dots,
// phase dots, a switch, a dialog button, the Bluetooth rune, a card surface
// and placeholder text lines. Each is a pure function of its inputs; the
// scenes animate them by animating those inputs (amounts from 0 to 1 stand for
// the booleans, so a change can travel). Sizes in points.

namespace vt {

// ---- Window dots ----------------------------------------------------------

inline constexpr double kMockWindowDotSide = 7;
inline constexpr double kMockWindowDotSpacing = 5;
// Red, amber, green.
std::array<QColor, 3> mockWindowDotColors();
inline QSizeF mockWindowDotsSize() { return {3 * kMockWindowDotSide + 2 * kMockWindowDotSpacing, kMockWindowDotSide}; }
void paintMockWindowDots(QPainter& painter, QPointF topLeft);

// ---- Phase dots -------------------------------------------------------------

inline constexpr double kPhaseDotSide = 6;
inline constexpr double kPhaseDotSpacing = 6;
// How selected each dot is (0 or 1; a scene may blend them). An index outside
// 0…count−1 selects none; a negative count draws nothing.
std::vector<double> phaseDotSelection(int selectedIndex, int count);
QSizeF phaseDotsSize(std::size_t count);
QColor phaseDotColor(double selected, const GuideTheme& theme);
void paintPhaseDots(QPainter& painter, QPointF topLeft, const std::vector<double>& selection, const GuideTheme& theme);

// ---- Toggle ------------------------------------------------------------------

inline constexpr QSizeF kMockToggleSize{34, 20};
struct MockToggleSnapshot {
    double on = 0;        // 0 off, 1 on
    double knobLeft = 2;  // from the track's left edge: 2 off, 16 on
    double knobTop = 2;
};
MockToggleSnapshot mockToggleSnapshot(double on);
void paintMockToggle(QPainter& painter, QPointF topLeft, const MockToggleSnapshot& toggle, const GuideTheme& theme);

// ---- Button -------------------------------------------------------------------

struct MockButtonSnapshot {
    OneLineText title;  // 12 pt, semibold when prominent, medium otherwise
    bool isProminent = false;
    QSizeF size;                // the button's own size (fills the width when asked)
    double ringScale = 1;       // 1 + 0.28 × pulse
    double ringOpacity = 0;     // 0.9 × (1 − pulse) when prominent, never below 0
    double scale = 1;           // 0.96 when pressed
    double fillBrightness = 0;  // −0.12 when pressed
};
inline constexpr double kMockButtonRadius = 7;
inline constexpr double kMockButtonTitleSize = 12;
// `pressed` 0…1; `availableWidth` is the room the container offers: the
// button fills it when `fillsWidth`, else hugs its title and shrinks the title
// (to 0.8, then elides) only when the room is too small.
MockButtonSnapshot mockButtonSnapshot(const QString& title, bool isProminent, bool fillsWidth, double pulse,
                                      double pressed, double availableWidth);
// `button` at another moment of its pulse and press: its title and size stay
// (a scene measures them once and only moves them on each frame).
MockButtonSnapshot withButtonMotion(MockButtonSnapshot button, double pulse, double pressed);
// Paints the button in the rectangle of its size at `topLeft`.
void paintMockButton(QPainter& painter, QPointF topLeft, const MockButtonSnapshot& button, const GuideTheme& theme);
// All a button in `rect` paints while it pulses or is pressed: its ring at full spread.
QRectF mockButtonExtent(const QRectF& rect);

// ---- Bluetooth rune ---------------------------------------------------------------

// The rune's six points in `rect` (fractions of its width and height), in drawing order.
std::array<QPointF, 6> bluetoothRunePoints(const QRectF& rect);
// The open path through them.
QPainterPath bluetoothRunePath(const QRectF& rect);

// ---- Surface ------------------------------------------------------------------------

// A floating card or dialog: its fill and shadow by scheme, a faint border inside.
struct MockSurfaceStyle {
    QColor fill;
    QColor shadow;
    double shadowRadius = 20;
    QPointF shadowOffset{0, 10};
    QColor border;  // primary at 0.08
    double borderWidth = 0.5;
};
MockSurfaceStyle mockSurfaceStyle(const GuideTheme& theme);
// The surface behind content in `rect` (call before painting the content).
void paintMockSurface(QPainter& painter, const QRectF& rect, double cornerRadius, const GuideTheme& theme);
// Its outline, over the content.
void paintMockSurfaceBorder(QPainter& painter, const QRectF& rect, double cornerRadius, const GuideTheme& theme);
// What a surface in `rect` paints, its shadow included.
QRectF mockSurfaceExtent(const QRectF& rect);

// ---- Placeholder text lines ---------------------------------------------------------

// The two bars' sizes, in order; the caller stacks them.
std::array<QSizeF, 2> mockTextLines(double firstWidth, double height, double secondWidth);
void paintMockTextLine(QPainter& painter, const QRectF& rect, const GuideTheme& theme);

}  // namespace vt
