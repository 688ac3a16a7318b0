// A list in report view: column headers, grid lines, whole-row selection and the
// manager's pale background.
#pragma once

#include <QStringList>
#include <QTableWidget>
#include <utility>
#include <vector>

class CListCtrlStyled : public QTableWidget {
public:
    explicit CListCtrlStyled(QWidget* parent = nullptr);

    // Column titles and widths in pixels.
    void SetColumns(const std::vector<std::pair<QString, int>>& columns);

    // Appends a row; returns its index.
    int AddRow(const QStringList& texts);

    void RemoveAllRows() { setRowCount(0); }

    // Texts of every row, column by column.
    std::vector<QStringList> Rows() const;
};
