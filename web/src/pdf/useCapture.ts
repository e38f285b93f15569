// Region capture: a mode the toolbar or Ctrl+X toggles (with a PDF shown); a
// captured region is saved under attachments/ and attached to the chat.
import { useCallback, useEffect, useState } from 'react';
import { createLogger } from '@/entry/log';
import { registerProjectRoot } from '@/lib/fileAccess';
import { BackendApi } from '@/entry/commands';
import { base64ToBytes, bytesToBase64 } from '@/lib/bytes';
import { errorText } from '@/lib/notify';
import { documentStore } from '@/stores/document';
import { chatStore } from '@/stores/chat';
import { TOGGLE_CAPTURE_MODE } from '@/workspace/shortcuts';
import type { Capture } from './PdfViewer';

const log = createLogger('pdf-preview');

export interface PdfCapture {
  captureMode: boolean;
  setCaptureMode(on: boolean | ((on: boolean) => boolean)): void;
  onCapture(capture: Capture): Promise<void>;
}

/** `key` and `resultKey` name the shown document: a switch ends the mode. */
export function useCapture(key: string | null, resultKey: string | null, bytes: Uint8Array | null): PdfCapture {
  const [captureMode, setCaptureMode] = useState(false);
  useEffect(() => setCaptureMode(false), [key]);
  useEffect(() => setCaptureMode(false), [resultKey]);

  useEffect(() => {
    const toggle = () => bytes && setCaptureMode((m) => !m);
    window.addEventListener(TOGGLE_CAPTURE_MODE, toggle);
    return () => window.removeEventListener(TOGGLE_CAPTURE_MODE, toggle);
  }, [bytes]);

  const onCapture = useCallback(async (capture: Capture) => {
    setCaptureMode(false);
    const root = documentStore.getState().projectRoot;
    if (!root) return;
    const chatId = chatStore.getState().activeTabId;
    const path = `attachments/capture-p${capture.pageNumber}-${Date.now()}.png`;
    try {
      const project = await registerProjectRoot(root);
      const png = base64ToBytes(capture.dataUrl.slice(capture.dataUrl.indexOf(',') + 1));
      await BackendApi.files.write({ projectId: project.id, path }, bytesToBase64(png), null);
      void documentStore.getState().refreshFiles();
      if (documentStore.getState().projectRoot !== root || chatStore.getState().activeTabId !== chatId) return;
      chatStore.getState().addPendingAttachment({
        chatId: chatId ?? undefined,
        label: `@${path}`,
        filePath: path,
        selectedText: `[Captured region from PDF page ${capture.pageNumber}]`,
        imageDataUrl: capture.dataUrl,
      });
    } catch (error) {
      log.error('Capture failed to save', { error: errorText(error) });
    }
  }, []);

  return { captureMode, setCaptureMode, onCapture };
}
