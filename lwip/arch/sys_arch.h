/* The kernel objects behind lwIP's semaphores, mutexes, mailboxes and
 * threads (implemented in sys_arch.cpp). A null handle is an unused slot. */
#ifndef VUMO_LWIP_ARCH_SYS_ARCH_H
#define VUMO_LWIP_ARCH_SYS_ARCH_H

#include "FreeRTOS.h"
#include "queue.h"
#include "task.h"

/* Distinct wrappers so a semaphore cannot be passed where a mailbox is
 * expected. */
typedef struct {
  QueueHandle_t handle;
} sys_sem_t;

typedef struct {
  QueueHandle_t handle;
} sys_mutex_t;

typedef struct {
  QueueHandle_t handle;
} sys_mbox_t;

typedef TaskHandle_t sys_thread_t;

/* sys_arch_protect's token: the protection mutex is recursive, so nothing
 * needs to be remembered between protect and unprotect. */
typedef int sys_prot_t;

#endif /* VUMO_LWIP_ARCH_SYS_ARCH_H */
