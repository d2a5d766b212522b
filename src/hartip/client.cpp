// HART-IP (client), being written.
