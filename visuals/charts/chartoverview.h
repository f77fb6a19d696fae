#pragma once

#include <QPointer>
#include <QWidget>

class GraphWidget;

// A strip under a chart that looks back: the whole stored history, each visible graph's
// outline in its colour, and the view's place in it. A click or a drag moves the view there.
class ChartOverview : public QWidget
{
    Q_OBJECT

public:
    explicit ChartOverview(GraphWidget *chart, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    // The strip's drawn width: the chart's plot, so that a pixel column of the strip is the
    // same time for every look back.
    QRect stripRect() const;
    void moveViewTo(const QPointF &pos);

    QPointer<GraphWidget> chart; // not owned; the strip shows and steers it
};
