#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStyledItemDelegate>

// moc cannot read the control names; it needs none of them.
#ifndef Q_MOC_RUN
#include "core/window_services.h"
#include "monitor/list_rows.h"
#endif

namespace quorvane {

// The view of the item list's rows (listRows()) for 超级列表框1: the texts,
// colours and tooltips come from the rows as they are painted, so taking over
// a long list costs the window thread next to nothing.
class ItemListModel : public QAbstractTableModel, public ListRowsView {
  Q_OBJECT
 public:
  explicit ItemListModel(ListRows& rows, QObject* parent = nullptr);
  ~ItemListModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void rowsAboutToBeReplaced() override;
  void rowsReplaced() override;
  void rowsAboutToBeAppended(int first, int last) override;
  void rowsAppended() override;
  void rowsAboutToBeRemoved(int first, int last) override;
  void rowsRemoved() override;
  void rowChanged(int row) override;

  static QColor toQColor(ColourRef c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

 private:
  ListRows& m_rows;
};

// Paints the list's cells; a selected cell that has a colour of its own (a row's
// state) keeps it under a light veil of the selection, so a selected row still
// says whether it is indexed.
class ItemListDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quorvane
