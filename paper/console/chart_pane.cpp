/*
 * Shows one instrument's prices, fills and levels from a ChartModel, as a drawn chart or as a
 * table that reads the same model directly. A refresh marks the drawing stale and, if the pane is
 * visible, calls redraw(), which updates the names but draws only while the chart page is current;
 * showTable() catches up on the way back. redraw() fills the series and records the drawn levels'
 * prices in m_levelPrices, and placeLabels() positions the texts from them, again whenever the
 * plot area changes. m_levels, m_labels and m_levelPrices share one index, so their order must
 * stay in step.
 */
#include "paper/console/chart_pane.h"

#include "paper/console/models/chart_model.h"
#include "paper/console/models/console_format.h"
#include "paper/console/side_delegate.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPainterPath>
#include <QScatterSeries>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace paper::console {

namespace {

// Serves for the image and for the marker alike; if the two differed, the triangle would be cut
// off or repeated inside its marker.
constexpr qreal kMarkSize = 11;

// A fill's mark: a triangle pointing up for a buy, down for a sell.
QImage markImage(bool up, const QColor& colour) {
    const int size = static_cast<int>(kMarkSize);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the area around the triangle has to be cleared
    // first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    if (up) {
        // Image y grows downwards, so the tip at y 0 points up: the corners are (5.5, 0), (11, 11)
        // and (0, 11).
        path.moveTo(size / 2.0, 0);
        path.lineTo(size, size);
        path.lineTo(0, size);
    } else {
        path.moveTo(0, 0);
        path.lineTo(size, 0);
        path.lineTo(size / 2.0, size);
    }
    path.closeSubpath();
    painter.fillPath(path, colour);
    return image;
}

// Each kind named here has its own line pattern as well as its colour, so the lines can be told
// apart without seeing colour. Other kinds share a thin grey dotted line.
QPen levelPen(ChartModel::RowKind kind) {
    switch (kind) {
    case ChartModel::RowKind::Target:
        return QPen(QColor(0x1b, 0x7a, 0x2f), 1.5, Qt::DashLine);
    case ChartModel::RowKind::Stop:
        return QPen(QColor(0xc2, 0x4e, 0x00), 1.5, Qt::DashDotLine);
    case ChartModel::RowKind::Average:
        return QPen(QColor(0x6a, 0x1b, 0x9a), 1.5, Qt::SolidLine);
    default:
        return QPen(QColor(0x60, 0x60, 0x60), 1.0, Qt::DotLine);
    }
}

// What a level's line says on the chart; the table says the rest.
QString shortLabel(const ChartModel::Row& row) {
    if (row.kind == ChartModel::RowKind::Average)
        return QStringLiteral("Average %1")
            .arg(row.side > 0 ? QStringLiteral("long") : QStringLiteral("short"));
    // The first arg() fills %1 and %2 together, the second puts the quantity in %3. A side above
    // zero reads BUY, anything else SELL.
    return QStringLiteral("%1 %2 %3")
        .arg(ChartModel::kindName(row.kind),
             row.side > 0 ? QStringLiteral("BUY") : QStringLiteral("SELL"))
        .arg(row.quantity);
}

} // namespace

ChartPane::ChartPane(ChartModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_asTable(new QCheckBox(QStringLiteral("S&how the chart as a table"), this))
    , m_key(new QLabel(this))
    , m_pages(new QStackedWidget(this))
    , m_view(new QChartView(this))
    , m_table(new QTableView(this))
    , m_chart(new QChart)
    , m_time(new QDateTimeAxis(m_chart))
    , m_prices(new QValueAxis(m_chart))
    , m_last(new QLineSeries(m_chart))
    , m_buys(new QScatterSeries(m_chart))
    , m_sells(new QScatterSeries(m_chart)) {
    setObjectName(QStringLiteral("chartPane"));
    m_asTable->setObjectName(QStringLiteral("chartAsTable"));
    m_asTable->setAccessibleName(QStringLiteral("Show the chart as a table"));
    m_view->setObjectName(QStringLiteral("chartView"));
    // The view made a chart of its own and hands it back, not deletes it.
    QChart* const madeByTheView = m_view->chart();
    // The chart was made without a parent; from here on the view owns it.
    m_view->setChart(m_chart);
    delete madeByTheView;
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_table->setObjectName(QStringLiteral("chartTable"));
    // The table follows the model's own signals, so it stays current without redraw().
    m_table->setModel(&model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    // Tab then leaves the table instead of stepping through its cells.
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setItemDelegate(new SideDelegate({ChartModel::Side}, m_table));

    // A key of plain text under the chart: the chart's own legend costs as
    // much to lay out as the rest of the chart, and the levels are labelled.
    m_chart->legend()->hide();
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    m_time->setFormat(QStringLiteral("HH:mm"));
    m_time->setTickCount(4);
    // Axes must be in the chart before a series can be attached to them, here and later in
    // levelSeries().
    m_chart->addAxis(m_time, Qt::AlignBottom);
    m_chart->addAxis(m_prices, Qt::AlignRight);
    const QColor base = palette().color(QPalette::Base);
    m_last->setName(QStringLiteral("Last"));
    m_last->setPen(QPen(palette().color(QPalette::Text), 1.5));
    for (QScatterSeries* marks : {m_buys, m_sells}) {
        const bool buy = marks == m_buys;
        marks->setName(buy ? QStringLiteral("Buy fill") : QStringLiteral("Sell fill"));
        // The marker itself is a plain rectangle. The triangle is the image in its brush, and the
        // transparent pen hides the rectangle's edge.
        marks->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
        marks->setMarkerSize(kMarkSize);
        marks->setBrush(markImage(buy, SideDelegate::colourOf(buy ? 1 : -1, base)));
        marks->setPen(QColor(Qt::transparent));
    }
    for (QAbstractSeries* series :
         {static_cast<QAbstractSeries*>(m_last), static_cast<QAbstractSeries*>(m_buys),
          static_cast<QAbstractSeries*>(m_sells)}) {
        m_chart->addSeries(series);
        series->attachAxis(m_time);
        series->attachAxis(m_prices);
    }

    // Uses the same side colours against the same base as the markers, so the key matches what is
    // drawn.
    const auto mark = [&base](int side, const QString& shape, const QString& what) {
        return QStringLiteral("<span style=\"color:%1\">%2</span> %3")
            .arg(SideDelegate::colourOf(side, base).name(), shape, what);
    };
    m_key->setObjectName(QStringLiteral("chartKey"));
    m_key->setTextFormat(Qt::RichText);
    m_key->setText(QStringLiteral("%1&nbsp;&nbsp;%2&nbsp;&nbsp;&#x2015; last")
                       .arg(mark(1, QStringLiteral("&#x25B2;"), QStringLiteral("buy fill")),
                            mark(-1, QStringLiteral("&#x25BC;"), QStringLiteral("sell fill"))));
    // Named by what it shows; what the marks mean, in words, is its description.
    m_key->setAccessibleDescription(
        QStringLiteral("Key: buy fills point up, sell fills down, the line is the last price"));
    // Added first, so the stack starts on the chart, in agreement with the unticked box.
    m_pages->addWidget(m_view);
    m_pages->addWidget(m_table);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_pages, 1);
    auto* below = new QHBoxLayout;
    below->addWidget(m_asTable);
    below->addStretch();
    below->addWidget(m_key);
    column->addLayout(below);

    connect(&m_model, &ChartModel::refreshed, this, [this] {
        // Set before the visibility test: a refresh that comes while the pane is hidden or shows
        // the table is remembered, and redraw() clears the flag only when it really draws.
        m_stale = true;
        if (isVisible())
            redraw();
    });
    connect(m_asTable, &QCheckBox::toggled, this, &ChartPane::showTable);
    // Labels are placed in chart coordinates, not by price, so they must be moved when a resize or
    // wider axis texts shift the plot.
    connect(m_chart, &QChart::plotAreaChanged, this, &ChartPane::placeLabels);
    // Drawn on the model's next refresh, a quarter of a second at most: the
    // console's first paint does not wait for the chart's.
    m_chart->setTitle(m_model.instrumentName());
}

void ChartPane::showTable(bool table) {
    // The page must change before redraw() is called, because redraw() returns early unless the
    // chart is the current page.
    m_pages->setCurrentWidget(table ? static_cast<QWidget*>(m_table) : m_view);
    if (!table && m_stale)
        redraw();
}

// Returns the line for a position, first making lines and labels up to it if needed. They are kept
// for later redraws, so the number of chart items grows only to the most levels shown at one time.
QLineSeries* ChartPane::levelSeries(size_t at) {
    while (m_levels.size() <= at) {
        auto* series = new QLineSeries(m_chart);
        m_chart->addSeries(series);
        series->attachAxis(m_time);
        series->attachAxis(m_prices);
        for (QLegendMarker* marker : m_chart->legend()->markers(series))
            marker->setVisible(false);
        m_levels.push_back(series);
        auto* label = new QGraphicsSimpleTextItem(m_chart);
        label->setZValue(10);
        // Pushed together with its series, so one index finds both.
        m_labels.push_back(label);
    }
    return m_levels[at];
}

void ChartPane::redraw() {
    // Title and names are set before the early return below, so the table gets its name too while
    // it is the page on show.
    const QString name = m_model.instrumentName();
    m_chart->setTitle(name.isEmpty() ? QStringLiteral("No instrument chosen") : name);
    m_view->setAccessibleName(name.isEmpty() ? QStringLiteral("Chart")
                                             : QStringLiteral("Chart of %1").arg(name));
    m_table->setAccessibleName(name.isEmpty() ? QStringLiteral("Chart data")
                                              : QStringLiteral("Chart data of %1").arg(name));
    if (m_pages->currentWidget() != m_view)
        return; // drawn when the chart is shown again
    m_stale = false;

    // The right edge is the model's window end, not the time of the last row, so the line can run
    // on past the last change.
    const qint64 end = m_model.windowEnd();
    const qint64 start = end - m_model.spanMs();
    QList<QPointF> last;
    QList<QPointF> buys;
    QList<QPointF> sells;
    std::optional<double> lastPrice;
    double low = 0;
    double high = 0;
    // Until this is true, low and high hold no price; starting from their zeros would stretch the
    // axis down to 0.
    bool any = false;
    const auto include = [&](double price) {
        low = any ? std::min(low, price) : price;
        high = any ? std::max(high, price) : price;
        any = true;
    };
    // The model's rows begin with the levels; the rows from levelCount() on are points in time.
    // The steps below rely on these coming oldest first.
    for (int row = m_model.levelCount(); row < m_model.rowCount(); ++row) {
        const ChartModel::Row& r = m_model.rowAt(row);
        const QPointF point(static_cast<qreal>(r.atMs), r.price);
        include(r.price);
        // Fills become separate marks and leave lastPrice alone, so they do not bend the price
        // line, though they do count for the axis range.
        if (r.kind == ChartModel::RowKind::Fill) {
            (r.side > 0 ? buys : sells) << point;
            continue;
        }
        // A price holds until the next change: drawn as steps.
        if (lastPrice)
            last << QPointF(point.x(), *lastPrice);
        last << point;
        lastPrice = r.price;
    }
    // Carries the last price to the right edge. With 100 at time 1, 102 at time 5 and the window
    // ending at 9, the line runs (1, 100), (5, 100), (5, 102), (9, 102).
    if (lastPrice)
        last << QPointF(static_cast<qreal>(end), *lastPrice);

    // The levels nearest the last price, so a far one does not flatten the chart.
    std::vector<int> levels;
    for (int row = 0; row < m_model.levelCount(); ++row)
        levels.push_back(row);
    // Without a last price there is nothing to measure from: the levels keep the model's order and
    // none is dropped for distance.
    if (lastPrice) {
        const double near = *lastPrice;
        // A stable sort keeps levels at equal distance in the model's order, so they do not swap
        // places between redraws.
        std::stable_sort(levels.begin(), levels.end(), [&](int a, int b) {
            return std::abs(m_model.rowAt(a).price - near) <
                   std::abs(m_model.rowAt(b).price - near);
        });
        // Within a tenth of the price from it: farther ones are in the table only.
        levels.erase(std::remove_if(levels.begin(), levels.end(),
                                    [&](int row) {
                                        // With a last price of 200 the limit is 20: a level at 185
                                        // stays, one at 221 goes. The absolute value keeps the
                                        // limit positive if the price is negative.
                                        return std::abs(m_model.rowAt(row).price - near) >
                                               std::abs(near) * 0.1;
                                    }),
                     levels.end());
    }
    // After the sort this cut drops the farthest levels first.
    if (levels.size() > static_cast<size_t>(kMaxLevels))
        levels.resize(kMaxLevels);
    m_levelPrices.clear();
    for (size_t i = 0; i < levels.size(); ++i) {
        const ChartModel::Row& r = m_model.rowAt(levels[i]);
        QLineSeries* series = levelSeries(i);
        series->setPen(levelPen(r.kind));
        series->setName(r.label);
        // Two points at the same price make a level line across the whole window.
        series->replace(QList<QPointF>{{static_cast<qreal>(start), r.price},
                                       {static_cast<qreal>(end), r.price}});
        series->setVisible(true);
        m_labels[i]->setText(shortLabel(r));
        m_labels[i]->setBrush(levelPen(r.kind).color());
        m_labels[i]->setVisible(true);
        m_levelPrices.push_back(r.price);
        // Only levels that are drawn widen the price range; the ones dropped above have no say in
        // it.
        include(r.price);
    }
    // Lines left from a redraw with more levels are hidden, not deleted, for levelSeries() to hand
    // out again.
    for (size_t i = levels.size(); i < m_levels.size(); ++i) {
        m_levels[i]->setVisible(false);
        m_labels[i]->setVisible(false);
    }
    // replace() swaps all the points with one change signal, where adding them singly would signal
    // for every point.
    m_last->replace(last);
    m_buys->replace(buys);
    m_sells->replace(sells);

    m_time->setRange(QDateTime::fromMSecsSinceEpoch(start), QDateTime::fromMSecsSinceEpoch(end));
    if (any) {
        // Kept at 1 or more, as it is a divisor in the next step.
        const qint64 tpp = std::max<qint64>(1, m_model.ticksPerPoint());
        // A few ticks of room, so a flat price is not drawn on the frame.
        const double room = std::max((high - low) * 0.08, 4.0 / static_cast<double>(tpp));
        // For a flat price of 100 at 4 ticks per point the room is 1, giving 99 to 101. From 100
        // to 150 it is 8 percent of 50, so 96 to 154.
        m_prices->setRange(low - room, high + room);
        m_prices->setLabelFormat(QStringLiteral("%.") + QString::number(priceDecimals(tpp)) +
                                 QStringLiteral("f"));
    } else {
        // With no prices at all the axis still needs a range that is not empty.
        m_prices->setRange(0, 1);
    }
    QStringList description;
    if (lastPrice)
        description << QStringLiteral("last %1").arg(*lastPrice);
    // The description names the same levels as the drawing, in the same order, so it has to be
    // built after the sort and the cut.
    for (const int row : levels)
        description << m_model.rowAt(row).label;
    m_view->setAccessibleDescription(description.join(QStringLiteral("; ")));
    // Called directly because new prices or a new range can move the lines while the plot area,
    // and so its signal, stays unchanged.
    placeLabels();
}

void ChartPane::placeLabels() {
    const QRectF plot = m_chart->plotArea();
    // Runs over the levels drawn last time only; labels beyond them are hidden and need no place.
    for (size_t i = 0; i < m_levelPrices.size() && i < m_labels.size(); ++i) {
        // Mapped through the level's own series, so the axes attached to it apply. Only the height
        // is used; the time just has to be a valid one.
        const QPointF at = m_chart->mapToPosition(
            QPointF(static_cast<qreal>(m_model.windowEnd()), m_levelPrices[i]), m_levels[i]);
        QGraphicsSimpleTextItem* label = m_labels[i];
        const QRectF box = label->boundingRect();
        // Chart y grows downwards, so taking off the text's height sets it on top of its line: a
        // line at 120 and a text 14 high put the label's top at 106.
        label->setPos(plot.left() + 4, at.y() - box.height());
    }
}

} // namespace paper::console
