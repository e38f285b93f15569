// The part of the chat store that the workspace and the document store read
// before the chat panel exists: a project is never locked by an agent turn yet.
import { createStore } from 'zustand/vanilla';

export interface ChatState {
  locked: boolean;
  restoringChats: boolean;
  projectRoot: string | null;
  resetForProject(root: string | null): void;
  consumePendingInitialPrompt(): string | null;
  sendPrompt(text: string): Promise<void>;
}

export const chatStore = createStore<ChatState>((set) => ({
  locked: false,
  restoringChats: false,
  projectRoot: null,
  resetForProject: (root) => set({ projectRoot: root }),
  consumePendingInitialPrompt: () => null,
  sendPrompt: async () => undefined,
}));

export function isProjectLocked(): boolean {
  return chatStore.getState().locked;
}
