#pragma once
// The few controls of the install menu that Qt has no direct counterpart for: a panel with a
// bevel of a given width and a centred caption, a picture box that either stretches its
// picture or fits it with its proportions, and a flat-sided speed button showing a fixed glyph
// near its left edge. Each draws itself; none takes part in layouts (the form places them).

#include <QImage>
#include <QToolButton>
#include <QWidget>

namespace launchpanel {

class Panel : public QWidget
{
public:
    enum class Bevel { Raised, Lowered };
    Panel(QWidget* parent, Bevel bevel, int bevelWidth);

    void setCaption(const QString& caption);
    QString caption() const { return m_caption; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevel m_bevel;
    int m_bevelWidth;
    QString m_caption;
};

class PictureBox : public QWidget
{
public:
    enum class Fit { Stretch, Proportional };
    PictureBox(QWidget* parent, Fit fit);

    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }
    // Where the picture is drawn, in the box's coordinates.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fit m_fit;
    QImage m_picture;
};

class SpeedButton : public QToolButton
{
public:
    SpeedButton(QWidget* parent, const QImage& glyph);
    const QImage& glyph() const { return m_glyph; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_glyph;
};

} // namespace launchpanel
