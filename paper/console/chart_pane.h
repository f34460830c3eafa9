#pragma once

// The chart of the instrument chosen in the Market table: its last price
// over the chart's span, moving on with the clock; its working orders as
// lines at their prices (limit, target, stop), each labelled; its fills as
// marks (buys as upward triangles, sells as downward ones, in the sides'
// colours); and the trader's average price. It is drawn from a ChartModel
// when that model refreshes (at most four times a second), and only while it
// is shown. "Show the chart as a table" puts the same figures in a table in its place,
// for a screen reader or a closer look.

#include <QWidget>
#include <vector>

class QCheckBox;
class QChart;
class QChartView;
class QDateTimeAxis;
class QGraphicsSimpleTextItem;
class QLabel;
class QLineSeries;
class QScatterSeries;
class QStackedWidget;
class QTableView;
class QValueAxis;

namespace paper::console {

class ChartModel;

class ChartPane : public QWidget {
    Q_OBJECT

public:
    // The most levels drawn: those nearest the last price (the table lists all).
    static constexpr int kMaxLevels = 12;

    explicit ChartPane(ChartModel& model, QWidget* parent = nullptr);

    QChart* chart() const { return m_chart; }
    QTableView* table() const { return m_table; }
    // Draws what the model holds now; the model's refreshes call it.
    void redraw();

private:
    void showTable(bool table);
    void placeLabels();
    QLineSeries* levelSeries(size_t at);

    ChartModel& m_model;
    QCheckBox* m_asTable;
    QLabel* m_key;
    QStackedWidget* m_pages;
    QChartView* m_view;
    QTableView* m_table;
    QChart* m_chart;
    QDateTimeAxis* m_time;
    QValueAxis* m_prices;
    QLineSeries* m_last;
    QScatterSeries* m_buys;
    QScatterSeries* m_sells;
    std::vector<QLineSeries*> m_levels;
    std::vector<QGraphicsSimpleTextItem*> m_labels;
    std::vector<double> m_levelPrices; // of the levels drawn, for their labels
    bool m_stale = true;
};

} // namespace paper::console
