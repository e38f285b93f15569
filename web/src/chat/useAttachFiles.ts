// Attaching files to the next prompt: project files pinned by path, or files
// from this computer copied into the project first.
import { useState } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { chatStore } from '@/stores/chat';
import { documentStore } from '@/stores/document';
import { openDialog } from '@/lib/shell';
import { attachFromComputer } from './upload';
import { setChatError } from './chatError';

export interface AttachFiles {
  attachOpen: boolean;
  setAttachOpen(open: boolean): void;
  addingFiles: boolean;
  search: string;
  setSearch(search: string): void;
  pinFile(path: string): void;
  uploadFromComputer(): Promise<void>;
}

export function useAttachFiles(input: React.RefObject<HTMLTextAreaElement | null>): AttachFiles {
  const { t } = useI18n();
  const [attachOpen, setAttachOpen] = useState(false);
  const [addingFiles, setAddingFiles] = useState(false);
  const [search, setSearch] = useState('');

  const pinFile = (path: string) => {
    if (!chatStore.getState().pendingAttachments.some((a) => a.filePath === path)) {
      chatStore.getState().addPendingAttachment({ label: path, filePath: path, selectedText: '' });
    }
  };

  const uploadFromComputer = async () => {
    setAttachOpen(false);
    setAddingFiles(true);
    try {
      await attachFromComputer(
        {
          choose: async () => {
            const chosen = await openDialog({ title: t('chat.attachFilesTitle'), multiple: true });
            return chosen === null ? null : Array.isArray(chosen) ? chosen : [chosen];
          },
          root: () => documentStore.getState().projectRoot,
          importFiles: (paths, folder) => documentStore.getState().importFiles(paths, folder),
          pin: pinFile,
        },
        t('chat.filesChanged'),
      );
      input.current?.focus();
    } catch (e) {
      setChatError(e);
    } finally {
      setAddingFiles(false);
    }
  };
  return { attachOpen, setAttachOpen, addingFiles, search, setSearch, pinFile, uploadFromComputer };
}
