// The station window's field for a network port: a name typed there (or
// pasted) becomes a tile like a device named on the command line. The texts
// and the rule of which names are taken are the view model's
// (station/station_view.h); adding connects nothing, so the window never
// waits on it.
#include "station/qt/station_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace fw::qt {

namespace view = qd::station;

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
    const std::string problem = view::AddNetworkPort(m_Model, name);
    m_AddProblem->setText(QString::fromStdString(problem));
    m_AddProblem->setVisible(!problem.empty());
    if (problem.empty()) {
        m_AddField->clear();
        Redraw();
        // The new tile (or the one already there) is selected and in sight.
        for (size_t i = 0; i < m_Model.Tiles().size(); ++i)
            if (m_Model.Tiles()[i].m_Port.m_Device == name)
                Select(i);
    }
}

QString StationWindow::AddProblem() const { return m_AddProblem->isVisible() ? m_AddProblem->text() : QString(); }

} // namespace fw::qt
