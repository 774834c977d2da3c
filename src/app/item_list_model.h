#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <functional>
#include <unordered_map>
#include <vector>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "core/window_services.h"
#endif

namespace quorvane {

// The rows of 超级列表框1: five text columns kept as UTF-8 and turned into Qt
// text only when painted, so taking over a long list costs the window thread
// next to nothing; cell colours looked up when painted.
class ItemListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Gives a cell's own colours; false paints it in the list's colours.
  using ColourLookup = std::function<bool(int row, int column, ColourRef& text, ColourRef& back)>;

  explicit ItemListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  int addRow(const QString& column0);
  void appendRows(std::vector<ListRow> rows);
  void replaceRows(std::vector<ListRow> rows);
  void clear();
  void setCell(int row, int column, const QString& text);
  QString cell(int row, int column) const;
  void setCellToolTip(int row, int column, const QString& tip);
  void repaintCell(int row, int column);
  void setColourLookup(ColourLookup lookup) { m_colours = std::move(lookup); }

  static QColor toQColor(ColourRef c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
  static ColourRef fromQColor(const QColor& c) {
    return static_cast<ColourRef>(c.red()) | (static_cast<ColourRef>(c.green()) << 8) |
           (static_cast<ColourRef>(c.blue()) << 16);
  }

 private:
  bool holds(int row, int column) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) && column >= 0 && column < kListColumns;
  }
  static std::uint64_t key(int row, int column) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32 | static_cast<std::uint32_t>(column);
  }

  std::vector<ListRow> m_rows;
  std::unordered_map<std::uint64_t, QString> m_toolTips;
  QStringList m_headers;
  ColourLookup m_colours;
};

}  // namespace quorvane
