import { errorText } from '@/lib/errors';
import { chatStore } from '@/stores/chat';

/** Shows a failure of the panel's own requests in the chat's error line. */
export const setChatError = (error: unknown) => chatStore.setState({ error: errorText(error) });
