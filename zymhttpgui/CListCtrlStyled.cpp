/*
 * Sets up a read-only QTableWidget as a list with a grid, whole-row selection, a hidden row header
 * and a pale background. Callers set its columns, append rows of texts and read every row back as
 * texts.
 */
#include "CListCtrlStyled.h"

#include <QHeaderView>
#include <QPalette>

namespace {

// The text background the lists were designed with (Windows colour 0xF5F5D9, blue first).
const QColor kListBackground(0xD9, 0xF5, 0xF5);

}  // namespace

CListCtrlStyled::CListCtrlStyled(QWidget* parent) : QTableWidget(parent) {
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->hide();
    // Rows are the font height plus 6 pixels, for example 22 for a 16-pixel font.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    QPalette colours = palette();
    // Base is the palette role behind the cells, so only the list area takes the colour.
    colours.setColor(QPalette::Base, kListBackground);
    setPalette(colours);
}

void CListCtrlStyled::SetColumns(const std::vector<std::pair<QString, int>>& columns) {
    setColumnCount(static_cast<int>(columns.size()));
    QStringList titles;
    for (const auto& column : columns) {
        titles << column.first;
    }
    setHorizontalHeaderLabels(titles);
    for (size_t i = 0; i < columns.size(); ++i) {
        setColumnWidth(static_cast<int>(i), columns[i].second);
    }
}

int CListCtrlStyled::AddRow(const QStringList& texts) {
    const int row = rowCount();
    insertRow(row);
    // Texts beyond the column count are dropped, and missing ones leave the cell without an item;
    // the table takes ownership of each new item.
    for (int column = 0; column < texts.size() && column < columnCount(); ++column) {
        setItem(row, column, new QTableWidgetItem(texts[column]));
    }
    return row;
}

std::vector<QStringList> CListCtrlStyled::Rows() const {
    std::vector<QStringList> rows;
    for (int row = 0; row < rowCount(); ++row) {
        QStringList texts;
        for (int column = 0; column < columnCount(); ++column) {
            const QTableWidgetItem* cell = item(row, column);
            // A cell without an item reads as an empty string, so each row has exactly
            // columnCount() texts.
            texts << (cell != nullptr ? cell->text() : QString());
        }
        rows.push_back(texts);
    }
    return rows;
}
