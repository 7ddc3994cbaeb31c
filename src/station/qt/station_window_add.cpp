// The station window's field for a network port: a name typed there (or
// pasted) becomes a tile like a device named on the command line, and is
// remembered for the next start; a remembered port's tile has "Remove port"
// in its context menu. The texts, the rule of which names are taken and the
// list are the view model's (station/station_view.h); adding connects
// nothing, so the window never waits on it.
#include "station/qt/station_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace fw::qt {

namespace view = qd::station;
using qd::station::Tile;

void StationWindow::MakeAddPort(QWidget* central, QHBoxLayout* row, QVBoxLayout* below)
{
    m_AddField = new QLineEdit(central);
    m_AddField->setPlaceholderText(view::ADD_PORT_PLACEHOLDER);
    m_AddField->setAccessibleName(view::ADD_PORT_NAME);
    m_AddField->setMinimumWidth(m_AddField->fontMetrics().horizontalAdvance(view::ADD_PORT_PLACEHOLDER) + 24);
    m_Add = new QPushButton(view::ADD_PORT_BUTTON, central);
    row->addWidget(m_AddField);
    row->addWidget(m_Add);
    m_AddProblem = new QLabel(central);
    m_AddProblem->setTextFormat(Qt::PlainText); // the typed name is shown as text, never as markup
    m_AddProblem->setWordWrap(true);
    m_AddProblem->hide();
    below->addWidget(m_AddProblem);
    connect(m_Add, &QPushButton::clicked, this, [this] { AddPort(); });
    connect(m_AddField, &QLineEdit::returnPressed, this, [this] { AddPort(); });
}

void StationWindow::AddPort()
{
    const std::string name = m_AddField->text().toStdString();
    SayAddProblem(m_Remembered ? m_Remembered->Add(name) : view::AddNetworkPort(m_Model, name));
    const auto& tiles = m_Model.Tiles();
    const auto added = std::find_if(tiles.begin(), tiles.end(), [&](const Tile& t) { return t.m_Port.m_Device == name; });
    if (added == tiles.end())
        return;
    m_AddField->clear();
    Redraw();
    // The new tile (or the one already there) is selected and in sight.
    Select(static_cast<size_t>(added - tiles.begin()));
}

void StationWindow::SayAddProblem(const std::string& text)
{
    m_AddProblem->setText(QString::fromStdString(text));
    m_AddProblem->setVisible(!text.empty());
}

void StationWindow::RememberPorts(qd::station::RememberedPorts* ports)
{
    m_Remembered = ports;
    m_ViewOptions.m_Remembered = ports;
    SayAddProblem(view::RestoreRememberedPorts(ports));
    Redraw();
}

QMenu* StationWindow::MakeTileMenu(size_t i)
{
    if (!m_Remembered || !m_Remembered->Remembers(i))
        return nullptr;
    auto* menu = new QMenu(this);
    QAction* remove = menu->addAction(view::REMOVE_PORT_ITEM);
    remove->setEnabled(m_Remembered->Removable(i));
    connect(remove, &QAction::triggered, this, [this, i] { RemovePort(i); });
    return menu;
}

void StationWindow::ShowTileMenu(size_t i, const QPoint& global)
{
    if (QMenu* menu = MakeTileMenu(i)) {
        menu->exec(global);
        delete menu;
    }
}

void StationWindow::RemovePort(size_t i)
{
    if (m_Remembered)
        SayAddProblem(m_Remembered->Remove(i));
    Redraw();
}

QString StationWindow::AddProblem() const { return m_AddProblem->isVisible() ? m_AddProblem->text() : QString(); }

} // namespace fw::qt
