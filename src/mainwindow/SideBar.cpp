/*
 * Builds the side bar's collapsible groups. TGroupHeader is a checkable button that paints its own
 * panel, arrow and word-wrapped caption, and reports a height that depends on its width.
 * TCollapsibleGroup stacks a header over a content widget and shows the content only while the
 * header is checked, so the header's checked flag is the group's sole open state. TSideBar keeps
 * the groups in a scrolling column above a trailing stretch, and its context menu shows or hides
 * each group.
 */
#include "SideBar.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QMenu>
#include <QMenu>
#include <QPainter>
#include <QStyleOption>
#include <QVBoxLayout>

namespace {
// Space reserved left of the caption for the arrow, and the margin kept around the caption and
// arrow.
constexpr int kArrowWidth = 18;
constexpr int kPadding = 4;
}  // namespace

TGroupHeader::TGroupHeader(const QString& caption, QWidget* parent) : QAbstractButton(parent)
{
    setText(caption);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Makes layouts ask heightForWidth, so a caption that wraps gets the taller header it needs.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QRect TGroupHeader::textRect(int width) const
{
    // The height of 10000 acts as unbounded, so boundingRect wraps without clipping. The floor of
    // 1 keeps the rect valid on a header narrower than the arrow and padding: width 20 gives 20 -
    // 18 - 8 = -6, raised to 1.
    return QRect(kArrowWidth + kPadding, kPadding, std::max(1, width - kArrowWidth - 2 * kPadding), 10000);
}

int TGroupHeader::heightForWidth(int width) const
{
    // The wrapped caption's height plus padding above and below; a caption wrapping onto two
    // 16-pixel lines gives 32 + 8 = 40.
    return fontMetrics().boundingRect(textRect(width), Qt::TextWordWrap, text()).height() + 2 * kPadding;
}

QSize TGroupHeader::sizeHint() const { return QSize(200, heightForWidth(200)); }

// The minimum is measured at width 80, so the side bar can narrow well below the 200 of sizeHint,
// with the caption wrapping.
QSize TGroupHeader::minimumSizeHint() const { return QSize(80, heightForWidth(80)); }

void TGroupHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOptionButton panel;
    panel.initFrom(this);
    panel.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &panel, &p, this);

    QStyleOption arrow;
    arrow.initFrom(this);
    // A 10 by 10 arrow centred vertically in the left strip: pointing down while checked (open),
    // right while closed.
    arrow.rect = QRect(kPadding, (height() - 10) / 2, 10, 10);
    style()->drawPrimitive(isChecked() ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight, &arrow, &p,
                           this);

    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(textRect(width()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
    // The focus frame is drawn here because this paint routine replaces the style's own button
    // drawing; it is inset 2 pixels from the edge.
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

TCollapsibleGroup::TCollapsibleGroup(const QString& caption, QWidget* content, QWidget* parent)
    : QWidget(parent), m_caption(caption), m_header(new TGroupHeader(caption, this)), m_content(content)
{
    m_header->setAccessibleName(caption);
    m_header->setAccessibleDescription(QStringLiteral("Открыть или свернуть группу"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_content);
    m_content->setAccessibleName(caption);

    // Both clicks and setOpen end up here. opened is emitted only on opening, never on closing.
    connect(m_header, &QAbstractButton::toggled, this, [this](bool open) {
        m_header->update();
        m_content->setVisible(open);
        if (open)
            emit opened();
    });
    // The header starts unchecked, so this takes setOpen's early path and hides the content
    // directly, since no toggled signal would fire.
    setOpen(false);
}

bool TCollapsibleGroup::isOpen() const { return m_header->isChecked(); }

void TCollapsibleGroup::setOpen(bool open)
{
    // setChecked with an unchanged value emits no toggled, so visibility is applied directly.
    // Otherwise the toggled handler does it.
    if (m_header->isChecked() == open) {
        m_content->setVisible(open);
        return;
    }
    m_header->setChecked(open);
}

TSideBar::TSideBar(QWidget* parent) : QScrollArea(parent), m_column(new QWidget), m_layout(new QVBoxLayout(m_column))
{
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(3);
    // The stretch stays the last item, so the groups pack at the top of the column.
    m_layout->addStretch(1);
    setWidget(m_column);
    // The column follows the viewport's width, so the headers rewrap instead of the column
    // scrolling sideways.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Боковая панель"));
}

TCollapsibleGroup* TSideBar::addGroup(const QString& caption, QWidget* content, bool open, bool visible)
{
    auto* group = new TCollapsibleGroup(caption, content, m_column);
    // Inserting before the stretch (count() - 1) keeps it last and the groups in the order they
    // were added.
    m_layout->insertWidget(m_layout->count() - 1, group);
    group->setOpen(open);
    group->setVisible(visible);
    m_groups << group;
    return group;
}

TCollapsibleGroup* TSideBar::group(const QString& caption) const
{
    // The first group with that caption; a later group with the same caption is never found. Null
    // when none matches.
    for (TCollapsibleGroup* g : m_groups)
        if (g->caption() == caption)
            return g;
    return nullptr;
}

void TSideBar::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    for (TCollapsibleGroup* g : m_groups) {
        QAction* action = menu.addAction(g->caption());
        action->setCheckable(true);
        // isHidden reflects an explicit hide even while the side bar itself is not shown, where
        // isVisible would read false for every group.
        action->setChecked(!g->isHidden());
        // With g as the context, the connection ends if the group is destroyed. Showing a group
        // also opens it, so it does not reappear as a bare header.
        connect(action, &QAction::toggled, g, [g](bool shown) {
            g->setVisible(shown);
            if (shown)
                g->setOpen(true);
        });
    }
    // Blocks until the menu closes; the actions are destroyed with the local menu.
    menu.exec(event->globalPos());
}
