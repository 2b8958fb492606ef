/*
 * Tests the grey image used for disabled icons, how ThemedIconButton places and draws its icon and
 * caption, its flat border when no theme is set, and ThemeLibrary's results with and without a
 * style. The button tests paint a themed button on a white parent with grab and inspect pixels.
 * The idle icon's green marks where the icon landed, because grey and white pixels fail that test.
 * ThemeLibrary(nullptr) stands for running without visual styles, and setTheme switches the button
 * between that and the application style.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>

#include "app/app_resources.h"
#include "app/icon_button.h"
#include "app/theme_library.h"
#include "app/themed_icon_button.h"

namespace {

TEST(IconButton, GreyIconKeepsAlphaAndAveragesChannels) {
    struct Case {
        QRgb in;
        QRgb out;
    };
    // Each expected grey is the truncated mean of the three channels, with alpha unchanged,
    // including 0 and 40. For example (200+100+0)/3 = 100 and (10+20+33)/3 = 21. Full white comes
    // out as 254 rather than 255, and so does (255,255,254), whose mean is 254.67.
    const Case cases[] = {
        {qRgba(255, 0, 0, 255), qRgba(85, 85, 85, 255)},
        {qRgba(10, 20, 33, 0), qRgba(21, 21, 21, 0)},
        {qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 255)},
        {qRgba(255, 255, 255, 255), qRgba(254, 254, 254, 255)},
        {qRgba(255, 255, 255, 40), qRgba(254, 254, 254, 40)},
        {qRgba(255, 255, 254, 255), qRgba(254, 254, 254, 255)},
        {qRgba(200, 100, 0, 128), qRgba(100, 100, 100, 128)},
    };
    // One row, one pixel per case, so pixel i is checked against cases[i].
    QImage icon(static_cast<int>(std::size(cases)), 1, QImage::Format_ARGB32);
    for (int i = 0; i < icon.width(); ++i) icon.setPixel(i, 0, cases[i].in);
    const QImage grey = makeGreyIcon(icon);
    for (int i = 0; i < icon.width(); ++i) {
        EXPECT_EQ(grey.pixel(i, 0), cases[i].out) << "pixel " << i;
    }
}

// A white window holding one action button of the size the pages use.
class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent_.resize(200, 100);
        // The white window lets ThemedFaceComesFromTheStyle rebuild the face by drawing the
        // style's panel over white.
        QPalette white = parent_.palette();
        white.setColor(QPalette::Window, Qt::white);
        parent_.setPalette(white);
        button_ = new ThemedIconButton(&parent_);
        button_->setGeometry(10, 10, 120, 48);
        button_->setIcon(kIdleIcon);
    }

    QImage paint() { return button_->grab().toImage(); }

    // Bounding box of the pixels of image that are clearly coloured (not
    // grey), where the idle icon's green lies.
    static QRect colouredPixels(const QImage& image) {
        QRect box;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Grey pixels have equal channels, so only pixels with green more than 40 above
                // red count. The box stays invalid when none qualify.
                if (c.green() - c.red() > 40) box |= QRect(x, y, 1, 1);
            }
        }
        return box;
    }

    QWidget parent_;
    ThemedIconButton* button_ = nullptr;
};

TEST_F(ButtonTest, DisabledButtonDrawsTheGreyIcon) {
    // Without the icon resource, finding no green pixels would prove nothing, so the test stops
    // here.
    ASSERT_FALSE(button_->iconImage().isNull()) << "the idle icon resource is missing";
    EXPECT_TRUE(colouredPixels(paint()).isValid());
    button_->setEnabled(false);
    EXPECT_FALSE(colouredPixels(paint()).isValid());
    button_->setEnabled(true);
    EXPECT_TRUE(colouredPixels(paint()).isValid());
}

TEST_F(ButtonTest, PressedIconMovesByOnePixelEachWay) {
    const QRect idle = colouredPixels(paint());
    button_->setDown(true);
    const QRect pressed = colouredPixels(paint());
    ASSERT_TRUE(idle.isValid());
    // Pressing shifts the whole icon one pixel right and one pixel down.
    EXPECT_EQ(pressed, idle.translated(1, 1));
}

TEST_F(ButtonTest, IconSitsLeftOfTheCaptionAndCentredWithout) {
    const QRect withoutCaption = colouredPixels(paint());
    EXPECT_NEAR(withoutCaption.center().x(), button_->width() / 2, 2);
    button_->setText("Split");
    const QRect withCaption = colouredPixels(paint());
    // With a caption the icon starts within 3 pixels of the left edge, plus 2 of tolerance, and
    // stays vertically centred.
    EXPECT_LE(withCaption.left(), 3 + 2);
    EXPECT_NEAR(withCaption.center().y(), button_->height() / 2, 2);
}

TEST_F(ButtonTest, LongCaptionWrapsOntoSeveralLines) {
    // Clearing the icon leaves only caption pixels to find.
    button_->setIcon(QString());
    button_->setText("Split the document into pages");
    const QImage image = paint();
    int top = image.height(), bottom = -1;
    const QColor text = button_->palette().color(QPalette::ButtonText);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 4; x < image.width() - 4; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The four border columns on each side are skipped. A pixel counts as text when its
            // lightness is within 60 of the ButtonText colour.
            if (std::abs(c.lightness() - text.lightness()) < 60) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(bottom, top);
    // A span over one and a half line heights means the caption took at least two lines.
    EXPECT_GT(bottom - top, button_->fontMetrics().height() * 3 / 2);
}

TEST_F(ButtonTest, WithoutVisualStylesTheFlatLookShowsItsBorderOnHover) {
    // A null style gives the flat look. Its idle edges are the plain face colour.
    ThemeLibrary none(nullptr);
    button_->setTheme(&none);
    const QRgb face = button_->palette().color(QPalette::Button).rgb();
    const QRgb light = button_->palette().color(QPalette::Light).rgb();
    const QRgb dark = button_->palette().color(QPalette::Dark).rgb();
    const int middle = button_->height() / 2;

    QImage image = paint();
    EXPECT_EQ(image.pixel(0, middle), face);
    EXPECT_EQ(image.pixel(button_->width() - 1, middle), face);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(15, 15));
    // Sending the enter event directly sets the hover state without moving a real cursor.
    QApplication::sendEvent(button_, &enter);
    ASSERT_TRUE(button_->isHovered());
    image = paint();
    // On hover the border is raised: light on the left and dark on the right.
    EXPECT_EQ(image.pixel(0, middle), light);
    EXPECT_EQ(image.pixel(button_->width() - 1, middle), dark);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button_, &leave);
    EXPECT_FALSE(button_->isHovered());
    EXPECT_EQ(paint().pixel(0, middle), face);

    button_->setDown(true);
    image = paint();
    // Pressed inverts the border to sunken: dark on the left and light on the right.
    EXPECT_EQ(image.pixel(0, middle), dark);
    EXPECT_EQ(image.pixel(button_->width() - 1, middle), light);
}

TEST_F(ButtonTest, ThemedFaceComesFromTheStyle) {
    ThemeLibrary library;
    // The default library uses the application style, and the assertion message names that style.
    ASSERT_TRUE(library.isAppThemed()) << QApplication::style()->name().toStdString();
    ThemeLibrary none(nullptr);
    button_->setTheme(&none);
    const QImage flat = paint();
    button_->setTheme(&library);
    const QImage themed = paint();
    EXPECT_NE(flat, themed);
    // The face is the style's push-button panel, drawn over the parent's white.
    QImage expected(button_->size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        // Draws the Normal push-button panel over white, as the button should draw its face.
        library.drawThemeBackground(library.openThemeData("BUTTON"), painter, button_,
                                    ThemeLibrary::kPushButtonPart,
                                    ThemeLibrary::ButtonState::Normal, button_->rect());
    }
    const int middle = button_->height() / 2;
    EXPECT_EQ(themed.pixelColor(0, middle), expected.pixelColor(0, middle));
    EXPECT_EQ(themed.pixelColor(button_->width() - 1, middle),
              expected.pixelColor(button_->width() - 1, middle));
}

TEST(ThemeLibrary, FallsBackWithoutAStyle) {
    ThemeLibrary none(nullptr);
    QWidget widget;
    QImage image(10, 10, QImage::Format_ARGB32);
    QPainter painter(&image);
    // Without a style every call reports failure or returns null.
    EXPECT_EQ(none.openThemeData("BUTTON"), nullptr);
    EXPECT_FALSE(none.closeThemeData(nullptr));
    EXPECT_FALSE(none.drawThemeBackground(QApplication::style(), painter, &widget,
                                          ThemeLibrary::kPushButtonPart,
                                          ThemeLibrary::ButtonState::Normal, image.rect()));
    EXPECT_FALSE(none.drawThemeParentBackground(&widget, painter, image.rect()));
    EXPECT_FALSE(none.isAppThemed());

    ThemeLibrary styled;
    // Only the BUTTON class opens theme data. TOOLTIP gives null even with a style.
    EXPECT_EQ(styled.openThemeData("TOOLTIP"), nullptr);
    EXPECT_NE(styled.openThemeData("BUTTON"), nullptr);

    std::unique_ptr<QStyle> classic(QStyleFactory::create("Windows"));
    ASSERT_NE(classic, nullptr);
    // A library built on the Windows style from QStyleFactory does not count as themed.
    EXPECT_FALSE(ThemeLibrary(classic.get()).isAppThemed());
}

}  // namespace
