// The actions offered for text selected in the PDF: a prompt with the
// selection attached, proofreading, and revealing its source.
import { Navigation, SpellCheck } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { notify } from '@/lib/notify';
import { chatStore } from '@/stores/chat';
import { contextLabel, navigationStore } from '@/stores/navigation';
import { askAgentOrSetUp } from '@/chat/agentStatus';
import { popoverLeft, SelectionActionPopover } from './SelectionActionPopover';
import type { TextSelection } from './PdfViewer';
import type { PdfSelection } from './usePdfSelection';

export interface PdfSelectionActionsProps {
  /** The selection shown; the popover goes below it, within the pane. */
  selection: TextSelection;
  selected: PdfSelection;
  paneRect: DOMRect;
  /** The pane shows a proposal's build, whose text may not be in the project yet. */
  inProposal: boolean;
}

export function PdfSelectionActions({ selection, selected, paneRect, inProposal }: PdfSelectionActionsProps) {
  const { t } = useI18n();
  const { selectionPlace, selectionAttachment, clearSelections } = selected;
  return (
    <SelectionActionPopover
      position={{ top: selection.position.top - paneRect.top + 4, left: popoverLeft(selection.position.left, paneRect.left, paneRect.width) }}
      contextLabel={contextLabel(selectionPlace, selection.pageNumber)}
      actions={[
        { id: 'proofread', label: t('editor.proofread'), icon: <SpellCheck /> },
        { id: 'navigate', label: t('pdf.navigateToSource'), icon: <Navigation />, hint: 'dbl-click' },
      ]}
      onSendPrompt={(text) => {
        const attachment = selectionAttachment();
        clearSelections();
        askAgentOrSetUp(() => void chatStore.getState().sendPrompt(text, attachment));
      }}
      onAction={(id) => {
        const attachment = selectionAttachment();
        const place = selectionPlace;
        clearSelections();
        if (id === 'proofread') askAgentOrSetUp(() => void chatStore.getState().sendPrompt(t('pdf.proofread'), attachment));
        else if (id === 'navigate' && place) navigationStore.getState().revealSource(place);
        else if (id === 'navigate' && inProposal) notify.info(t('pdf.unappliedEdits'));
      }}
      onDismiss={clearSelections}
    />
  );
}
