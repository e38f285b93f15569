// The part of the chat store that the workspace and the document store read
// before the chat panel exists: a project is never locked by an agent turn yet.
import { createStore } from 'zustand/vanilla';

/** Context handed to the agent with a prompt: a labelled part of a file (a selection, a PDF region). */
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
  /** The active chat tab's live proposal, when it has one. */
  activeProposal: unknown | null;
  restoringChats: boolean;
  projectRoot: string | null;
  /** The first message of a project just created, sent once its workspace has opened. */
  pendingInitialPrompt: string | null;
  resetForProject(root: string | null): void;
  /** Starts a fresh chat tab for the next prompt. */
  newSession(): void;
  setPendingInitialPrompt(prompt: string | null): void;
  consumePendingInitialPrompt(): string | null;
  sendPrompt(text: string, attachments?: ChatAttachment[]): Promise<void>;
  addPendingAttachment(attachment: ChatAttachment): void;
  requestPinnedContextRemoval(labels: string[]): void;
}

export const chatStore = createStore<ChatState>((set, get) => ({
  locked: false,
  activeTabId: null,
  pendingAttachments: [],
  activeProposal: null,
  restoringChats: false,
  projectRoot: null,
  pendingInitialPrompt: null,
  resetForProject: (root) => set({ projectRoot: root }),
  newSession: () => set({ activeTabId: null }),
  setPendingInitialPrompt: (prompt) => set({ pendingInitialPrompt: prompt }),
  consumePendingInitialPrompt: () => {
    const prompt = get().pendingInitialPrompt;
    if (prompt !== null) set({ pendingInitialPrompt: null });
    return prompt;
  },
  sendPrompt: async () => undefined,
  addPendingAttachment: (attachment) => set((s) => ({ pendingAttachments: [...s.pendingAttachments, attachment] })),
  requestPinnedContextRemoval: () => undefined,
}));

export function isProjectLocked(): boolean {
  return chatStore.getState().locked;
}
