// The project's stored agent sessions (listed again after every turn), and
// renaming, archiving or deleting the active tab's session.
import { useEffect, useState } from 'react';
import { BackendApi } from '@/entry/commands';
import { chatStore, type ChatTab } from '@/stores/chat';
import { setChatError } from './chatError';

export interface ChatSession {
  id: string;
  title: string;
}

export interface ChatSessions {
  sessions: ChatSession[];
  renameOpen: boolean;
  setRenameOpen(open: boolean): void;
  renameText: string;
  setRenameText(text: string): void;
  /** Opens the rename dialog with the tab's title. */
  startRename(): void;
  deleteOpen: boolean;
  setDeleteOpen(open: boolean): void;
  threadAction(action: 'rename' | 'archive' | 'delete', title?: string): Promise<void>;
}

export function useChatSessions(projectId: string | null, isStreaming: boolean, tab: ChatTab): ChatSessions {
  const [sessions, setSessions] = useState<ChatSession[]>([]);
  const [renameOpen, setRenameOpen] = useState(false);
  const [renameText, setRenameText] = useState('');
  const [deleteOpen, setDeleteOpen] = useState(false);

  useEffect(() => {
    if (!projectId) {
      setSessions([]);
      return;
    }
    let stale = false;
    BackendApi.agent
      .sessions(projectId)
      .then((list) => !stale && setSessions(list.map((x) => ({ id: x.id, title: x.title }))))
      .catch((e) => !stale && setChatError(e));
    return () => {
      stale = true;
    };
  }, [projectId, isStreaming]);

  const threadAction = async (action: 'rename' | 'archive' | 'delete', title?: string) => {
    if (!projectId || !tab.sessionId) return;
    try {
      await BackendApi.agent.thread(projectId, tab.sessionId, action, title);
      if (action === 'rename' && title) {
        chatStore.setState((s) => ({ tabs: s.tabs.map((x) => (x.id === tab.id ? { ...x, title } : x)) }));
        setSessions((list) => list.map((x) => (x.id === tab.sessionId ? { ...x, title } : x)));
        setRenameOpen(false);
      } else {
        const gone = tab.sessionId;
        chatStore.getState().closeTab(tab.id);
        setSessions((list) => list.filter((x) => x.id !== gone));
        setDeleteOpen(false);
      }
    } catch (e) {
      setChatError(e);
    }
  };

  return {
    sessions,
    renameOpen,
    setRenameOpen,
    renameText,
    setRenameText,
    startRename: () => {
      setRenameText(tab.title);
      setRenameOpen(true);
    },
    deleteOpen,
    setDeleteOpen,
    threadAction,
  };
}
