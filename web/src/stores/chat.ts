// The part of the chat store that the workspace and the document store read
// before the chat panel exists: a project is never locked by an agent turn yet.
import { createStore } from 'zustand/vanilla';

/** Context handed to the agent with a prompt (a PDF selection, a captured region). */
export interface ChatAttachment {
  label: string;
  filePath: string;
  selectedText: string;
  imageDataUrl?: string;
  chatId?: string;
}

export interface ChatState {
  locked: boolean;
  activeTabId: string | null;
  pendingAttachments: ChatAttachment[];
  restoringChats: boolean;
  projectRoot: string | null;
  resetForProject(root: string | null): void;
  consumePendingInitialPrompt(): string | null;
  sendPrompt(text: string, attachments?: ChatAttachment[]): Promise<void>;
  addPendingAttachment(attachment: ChatAttachment): void;
}

export const chatStore = createStore<ChatState>((set) => ({
  locked: false,
  activeTabId: null,
  pendingAttachments: [],
  restoringChats: false,
  projectRoot: null,
  resetForProject: (root) => set({ projectRoot: root }),
  consumePendingInitialPrompt: () => null,
  sendPrompt: async () => undefined,
  addPendingAttachment: (attachment) => set((s) => ({ pendingAttachments: [...s.pendingAttachments, attachment] })),
}));

export function isProjectLocked(): boolean {
  return chatStore.getState().locked;
}
