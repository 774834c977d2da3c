#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "core/window_services.h"
#endif

namespace quorvane {

// The rows of 超级列表框1: five text columns, cell colours looked up when painted.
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
  void addTitleRows(int firstNumber, const std::vector<std::string>& titles);
  void clear();
  void setCell(int row, int column, const QString& text);
  QString cell(int row, int column) const;
  void repaintCell(int row, int column);
  void setColourLookup(ColourLookup lookup) { m_colours = std::move(lookup); }

  static QColor toQColor(ColourRef c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
  static ColourRef fromQColor(const QColor& c) {
    return static_cast<ColourRef>(c.red()) | (static_cast<ColourRef>(c.green()) << 8) |
           (static_cast<ColourRef>(c.blue()) << 16);
  }

 private:
  std::vector<std::array<QString, kListColumns>> m_rows;
  QStringList m_headers;
  ColourLookup m_colours;
};

}  // namespace quorvane
